// The calendar, contacts and notes tools. The operating system's stores answer through the
// apple_* commands; where they refuse (every platform but one), an addition of events or
// reminders becomes an .ics file that the user's calendar application imports, and the rest
// reports the refusal.
import { failure, type ToolOutcome } from "$features/agent-loop";
import {
  calendarSlug,
  localStamp,
  pageTimeZone,
  parseDay,
  parseWall,
  readICalendar,
  readICalendarTodos,
  validateCalendarInput,
  wallToUtc,
  writeICalendar,
  type CalendarInput,
  type CalendarTodo,
} from "./ics";

export interface CalendarDeps {
  invoke: (command: string, args: Record<string, unknown>) => Promise<unknown>;
  home: () => Promise<string>;
  exists: (path: string) => Promise<boolean>;
  mkdir: (path: string) => Promise<void>;
  writeText: (path: string, text: string) => Promise<void>;
  readText: (path: string) => Promise<string>;
  open: (path: string) => Promise<void>;
  skipOpen: () => boolean;
  now: () => Date;
  uuid: () => string;
}

const errText = (err: unknown): string => (err instanceof Error ? err.message : String(err));
const ok = (output: string): ToolOutcome => ({ output, isError: false });
const DAY_MS = 86_400_000;

/** Runs a command that is expected to fail here; its answer, or its error text. */
async function attempt(deps: CalendarDeps, command: string, args: Record<string, unknown>): Promise<{ ok: true; value: unknown } | { ok: false; error: string }> {
  try {
    return { ok: true, value: await deps.invoke(command, args) };
  } catch (err) {
    return { ok: false, error: errText(err) };
  }
}

const secs = (ms: number) => ms / 1000;

/** The validated events as the store's records: instants in seconds, an all-day end one second before its exclusive end. */
function newEvents(input: CalendarInput): Record<string, unknown>[] {
  const zone = input.timezone;
  const instant = (wall: number) => secs(zone === "UTC" ? wall : wallToUtc(zone, wall));
  return input.events.map((e) => ({
    title: e.title,
    start: instant(e.startWall),
    end: e.allDay ? instant(e.endWall) - 1 : instant(e.endWall),
    all_day: e.allDay,
    timezone: zone,
    location: e.location ?? null,
    notes: e.notes ?? null,
    alarms_min: e.alarms,
    repeat: e.repeat
      ? {
          freq: e.repeat.freq,
          interval: e.repeat.interval ?? null,
          count: e.repeat.count ?? null,
          until: e.repeat.until ? instant(parseDay(e.repeat.until)! + DAY_MS - 60_000) : null,
          days: e.repeat.days ?? [],
        }
      : null,
  }));
}

async function freeName(deps: CalendarDeps, folder: string, base: string): Promise<string | null> {
  for (let n = 1; n <= 99; n++) {
    const path = `${folder}/${base}${n === 1 ? "" : `-${n}`}.ics`;
    if (!(await deps.exists(path))) return path;
  }
  return null;
}

/** Writes the file, reads it back, and opens it unless the test switch says not to. */
export async function writeCalendarFile(deps: CalendarDeps, input: CalendarInput, name: string): Promise<ToolOutcome> {
  const home = (await deps.home()).replace(/\/+$/, "");
  const folder = `${home}/.kelvra/agenda`;
  const todos = input.todos ?? [];
  const base = `${calendarSlug(name || (input.events[0] ?? todos[0])!.title)}-${localStamp(deps.now())}`;
  try {
    await deps.mkdir(folder);
    const path = await freeName(deps, folder, base);
    if (!path) return failure(`Aucun nom libre pour ${base}.ics dans ${folder}.`);
    await deps.writeText(path, writeICalendar(input, deps.now().getTime(), deps.uuid));
    const text = await deps.readText(path);
    const back = readICalendar(text);
    const backTodos = readICalendarTodos(text);
    const read = back.length + backTodos.length;
    const wanted = input.events.length + todos.length;
    const counted = todos.length && !input.events.length ? `${read} rappel(s)` : `${read} événement(s)`;
    const head = `Fichier écrit et relu : ${path} (${counted}, fuseau ${input.timezone}).`;
    if (read !== wanted || back.length !== input.events.length) return failure(`${head}\nRelu ${read} au lieu de ${wanted} : ne pas annoncer l'ajout.`);
    const lines = [head];
    for (const e of back)
      lines.push(`- ${e.start}${e.end ? ` → ${e.end}` : ""} · ${e.title}${e.rrule ? ` · ${e.rrule}` : ""}${e.alarms ? ` · ${e.alarms} rappel(s)` : ""}`);
    for (const t of backTodos) lines.push(`- ${t.start ? `échéance ${t.start}` : "sans échéance"} · ${t.title}${t.alarms ? ` · ${t.alarms} alerte(s)` : ""}`);
    if (deps.skipOpen()) lines.push("Ouverture sautée (zentrova.calendar.noOpen=1, mode test) : agenda non touché.");
    else {
      await deps.open(path);
      lines.push("Ouvert avec l'agenda par défaut : l'utilisateur confirme l'import dans son app (rien n'est ajouté tant qu'il ne l'a pas fait).");
    }
    return ok(lines.join("\n"));
  } catch (err) {
    return failure(errText(err));
  }
}

function idsOf(input: Record<string, unknown>): string[] {
  if (Array.isArray(input.ids)) return input.ids.filter((v): v is string => typeof v === "string" && v.trim() !== "");
  const fromList = (v: unknown) => (Array.isArray(v) ? v.map((x) => (x && typeof x === "object" ? (x as Record<string, unknown>).id : undefined)) : []);
  return [...fromList(input.events), ...fromList(input.reminders)].filter((v): v is string => typeof v === "string" && v.trim() !== "");
}

const NO_IDS = 'ids : ["<id>"], identifiants rendus par add ou list.';

function todayIn(zone: string, now: Date): string {
  const parts = new Intl.DateTimeFormat("en-CA", { timeZone: zone, year: "numeric", month: "2-digit", day: "2-digit" }).format(now);
  return parts;
}

async function reminderTool(deps: CalendarDeps, input: Record<string, unknown>, action: string): Promise<ToolOutcome> {
  const reminders = input.reminders as unknown[];
  const calendar = typeof input.calendar === "string" && input.calendar.trim() ? input.calendar.trim() : null;
  if (action === "delete") {
    const ids = idsOf(input);
    if (!ids.length) return failure(NO_IDS);
    const done = await attempt(deps, "apple_calendar_delete", { ids, entity: "reminder" });
    return done.ok ? ok(`Supprimé : ${ids.length} rappel(s).`) : failure(done.error);
  }
  const records: Record<string, unknown>[] = [];
  const todos: CalendarTodo[] = [];
  const zone = pageTimeZone();
  if (action === "add") {
    if (!reminders.length) return failure("reminders : au moins un { title }.");
    for (let i = 0; i < reminders.length; i++) {
      const r = (reminders[i] && typeof reminders[i] === "object" ? reminders[i] : {}) as Record<string, unknown>;
      const title = typeof r.title === "string" ? r.title.trim() : "";
      if (!title) return failure(`reminders[${i}].title manquant.`);
      const dueRaw = r.due ?? r.start;
      let due: number | null = null;
      let dueAllDay = false;
      let dueWall: CalendarTodo["due"];
      if (dueRaw !== undefined && dueRaw !== null && String(dueRaw).trim() !== "") {
        const parsed = parseWall(String(dueRaw));
        if (parsed === null || parsed === "missing-day") return failure(`reminders[${i}].due « ${String(dueRaw)} » : AAAA-MM-JJ[THH:MM].`);
        dueAllDay = parsed.dateOnly;
        dueWall = parsed;
        due = wallToUtc(zone, parsed.wall + (dueAllDay ? 12 * 3_600_000 : 0)) / 1000;
      }
      const notes = typeof r.notes === "string" ? r.notes : null;
      const priority = typeof r.priority === "number" && Number.isInteger(r.priority) && r.priority >= 0 ? r.priority : null;
      const alarms = Array.isArray(r.alarms_min) ? r.alarms_min : [];
      records.push({ title, due, due_all_day: dueAllDay, notes, priority, alarms_min: alarms });
      todos.push({
        title,
        ...(dueWall ? { due: dueWall } : {}),
        ...(notes?.trim() ? { notes: notes.trim() } : {}),
        ...(priority ? { priority: Math.min(priority, 9) } : {}),
        // The file keeps at most three alarms of 0 to 40320 minutes before, as for events.
        alarms: alarms.filter((a): a is number => Number.isInteger(a) && a >= 0 && a <= 40_320).slice(0, 3),
      });
    }
  }
  const asFile: CalendarInput = { timezone: zone === "Etc/UTC" ? "UTC" : zone, events: [], todos };
  const name = typeof input.name === "string" ? input.name.trim() : "";
  if (action === "add" && input.file === true) return writeCalendarFile(deps, asFile, name);
  const access = await attempt(deps, "apple_calendar_access", { request: true, entity: "reminder" });
  if (action !== "add") {
    if (!access.ok) return failure(access.error);
    const listed = await attempt(deps, "apple_calendar_list", { entity: "reminder", done: input.done === true, calendar });
    return listed.ok ? ok(JSON.stringify(listed.value ?? null)) : failure(listed.error);
  }
  let reason: string;
  if (access.ok) {
    const added = await attempt(deps, "apple_calendar_add", { reminders: records, calendar });
    if (added.ok) return ok(JSON.stringify(added.value ?? null));
    reason = added.error;
  } else reason = access.error;
  const fallback = await writeCalendarFile(deps, asFile, name);
  return { ...fallback, output: `Rappels Apple non utilisés : ${reason}. Repli sur un fichier .ics (tâches VTODO).\n${fallback.output}` };
}

export async function calendarTool(deps: CalendarDeps, input: Record<string, unknown>): Promise<ToolOutcome> {
  const hasEvents = Array.isArray(input.events);
  const remindersVariant = Array.isArray(input.reminders);
  const actionRaw = typeof input.action === "string" && input.action.trim() ? input.action.trim().toLowerCase() : "";
  const action = actionRaw || (hasEvents || (remindersVariant && (input.reminders as unknown[]).length > 0) ? "add" : "list");
  if (!["add", "list", "delete"].includes(action)) return failure(`action « ${actionRaw} » : add, list ou delete.`);
  if (remindersVariant) return reminderTool(deps, input, action);
  const calendar = typeof input.calendar === "string" && input.calendar.trim() ? input.calendar.trim() : null;

  if (action === "add") {
    const checked = validateCalendarInput(input);
    if (!checked.ok) return failure(checked.error);
    const name = typeof input.name === "string" ? input.name.trim() : "";
    if (input.file === true) return writeCalendarFile(deps, checked.value, name);
    const access = await attempt(deps, "apple_calendar_access", { request: true });
    let reason: string;
    if (access.ok) {
      const added = await attempt(deps, "apple_calendar_add", { events: newEvents(checked.value), calendar });
      if (added.ok) return ok(JSON.stringify(added.value ?? null));
      reason = added.error;
    } else reason = access.error;
    const fallback = await writeCalendarFile(deps, checked.value, name);
    return { ...fallback, output: `Calendrier Apple non utilisé : ${reason}. Repli sur un fichier .ics.\n${fallback.output}` };
  }

  if (action === "list") {
    const zone = pageTimeZone();
    const fromText = typeof input.from === "string" && input.from.trim() ? input.from.trim() : todayIn(zone, deps.now());
    const from = parseDay(fromText);
    if (from === null) return failure(`from « ${fromText} » : attendu AAAA-MM-JJ.`);
    let to = from + 6 * DAY_MS;
    if (typeof input.to === "string" && input.to.trim()) {
      const parsed = parseDay(input.to);
      if (parsed === null) return failure(`to « ${input.to.trim()} » : attendu AAAA-MM-JJ.`);
      to = parsed;
    }
    const days = (to - from) / DAY_MS + 1;
    if (days < 1 || days > 366) return failure("from/to : 1 à 366 jours.");
    const access = await attempt(deps, "apple_calendar_access", { request: true });
    const listed = access.ok
      ? await attempt(deps, "apple_calendar_list", {
          from: wallToUtc(zone, from) / 1000,
          to: wallToUtc(zone, to + DAY_MS) / 1000,
          entity: "event",
          done: false,
          calendar,
        })
      : access;
    return listed.ok ? ok(JSON.stringify(listed.value ?? null)) : failure(`Lecture de l'agenda : ${listed.error}.`);
  }

  const ids = idsOf(input);
  if (!ids.length) return failure(NO_IDS);
  const done = await attempt(deps, "apple_calendar_delete", { ids });
  return done.ok ? ok(`Supprimé : ${ids.length} événement(s).`) : failure(done.error);
}

export async function contactsTool(deps: Pick<CalendarDeps, "invoke">, input: Record<string, unknown>): Promise<ToolOutcome> {
  const query = typeof input.query === "string" ? input.query.trim() : "";
  if (!query) return failure("query : un nom, une adresse mail ou un numéro.");
  try {
    return ok(JSON.stringify((await deps.invoke("apple_contacts_search", { query, request: true })) ?? null));
  } catch (err) {
    return failure(`Contacts : ${errText(err)}.`);
  }
}

export async function notesTool(deps: Pick<CalendarDeps, "invoke">, input: Record<string, unknown>): Promise<ToolOutcome> {
  const id = typeof input.id === "string" ? input.id.trim() : "";
  const query = typeof input.query === "string" ? input.query.trim() : "";
  if (!id && !query) return failure("query (texte cherché) ou id (note à lire).");
  try {
    return ok(JSON.stringify((await deps.invoke("apple_notes", id ? { action: "read", arg: id } : { action: "search", arg: query })) ?? null));
  } catch (err) {
    const text = errText(err);
    if (text.includes("-1743")) return failure("Notes : Automatisation refusée (Réglages Système › Confidentialité et sécurité › Automatisation).");
    if (text.includes("-1712")) return failure("Notes : pas de réponse (demande d'accès ouverte ?).");
    const at = text.indexOf("Error: ");
    return failure(`Notes : ${at >= 0 ? text.slice(at + 7) : text}.`);
  }
}
