// The calendar tool's input checks, and the iCalendar (RFC 5545) writer and reader behind its
// .ics fallback and behind the summary of a dropped .ics file.

export type Freq = "DAILY" | "WEEKLY" | "MONTHLY" | "YEARLY";
const FREQS: readonly Freq[] = ["DAILY", "WEEKLY", "MONTHLY", "YEARLY"];
const DAYS = ["MO", "TU", "WE", "TH", "FR", "SA", "SU"];
const DAY_MS = 86_400_000;

export interface Repeat {
  freq: Freq;
  interval?: number;
  count?: number;
  /** AAAA-MM-JJ */
  until?: string;
  days?: string[];
}

export interface CalendarEvent {
  title: string;
  allDay: boolean;
  /** Wall-clock instants of the zone, as if it were UTC, in milliseconds; the end is exclusive. */
  startWall: number;
  endWall: number;
  location?: string;
  notes?: string;
  repeat?: Repeat;
  alarms: number[];
}

/** A reminder, written as a VTODO: its due instant is a wall-clock one of the zone, or a day. */
export interface CalendarTodo {
  title: string;
  due?: { wall: number; dateOnly: boolean };
  notes?: string;
  /** 0 (none) to 9, as iCalendar ranks it. */
  priority?: number;
  alarms: number[];
}

export interface CalendarInput {
  timezone: string;
  events: CalendarEvent[];
  todos?: CalendarTodo[];
}

type Checked<T> = { ok: true; value: T } | { ok: false; error: string };
const bad = (error: string): { ok: false; error: string } => ({ ok: false, error });

export function pageTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}

const formatters = new Map<string, Intl.DateTimeFormat>();
function formatterOf(zone: string): Intl.DateTimeFormat {
  let f = formatters.get(zone);
  if (!f) {
    f = new Intl.DateTimeFormat("en-US", {
      timeZone: zone,
      hourCycle: "h23",
      year: "numeric",
      month: "2-digit",
      day: "2-digit",
      hour: "2-digit",
      minute: "2-digit",
      second: "2-digit",
    });
    formatters.set(zone, f);
  }
  return f;
}

export function isKnownZone(zone: string): boolean {
  if (!zone) return false;
  try {
    formatterOf(zone);
    return true;
  } catch {
    return false;
  }
}

/** The zone's offset from UTC at an instant, in minutes. */
export function zoneOffset(zone: string, utcMs: number): number {
  if (zone === "UTC") return 0;
  const parts: Record<string, number> = {};
  for (const p of formatterOf(zone).formatToParts(new Date(utcMs))) if (p.type !== "literal") parts[p.type] = Number(p.value);
  const wall = Date.UTC(parts.year!, parts.month! - 1, parts.day!, parts.hour!, parts.minute!, parts.second!);
  return Math.round((wall - Math.floor(utcMs / 1000) * 1000) / 60_000);
}

/** The instant at which the zone's clocks show `wall` (the later reading of a skipped hour). */
export function wallToUtc(zone: string, wall: number): number {
  const first = wall - zoneOffset(zone, wall) * 60_000;
  return wall - zoneOffset(zone, first) * 60_000;
}

const DATE_RE = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2}))?$/;

/** A wall-clock instant from AAAA-MM-JJ or AAAA-MM-JJTHH:MM; null when the form is wrong, NaN when the date does not exist. */
export function parseWall(text: string): { wall: number; dateOnly: boolean } | null | "missing-day" {
  const m = DATE_RE.exec(text.trim());
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const h = m[4] === undefined ? 0 : Number(m[4]);
  const mi = m[5] === undefined ? 0 : Number(m[5]);
  const wall = Date.UTC(y, mo - 1, d, h, mi);
  const back = new Date(wall);
  if (back.getUTCFullYear() !== y || back.getUTCMonth() !== mo - 1 || back.getUTCDate() !== d || h > 23 || mi > 59) return "missing-day";
  return { wall, dateOnly: m[4] === undefined };
}

export function parseDay(text: string): number | null {
  const m = /^\d{4}-\d{2}-\d{2}$/.test(text.trim()) ? parseWall(text) : null;
  return m && m !== "missing-day" ? m.wall : null;
}

const str = (v: unknown): string => (typeof v === "string" ? v : v === undefined || v === null ? "" : String(v));
const isInt = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v);

function dateField(field: string, raw: unknown): Checked<{ wall: number; dateOnly: boolean }> {
  const v = str(raw);
  const parsed = parseWall(v);
  if (parsed === null) return bad(`${field} « ${v} » : attendu AAAA-MM-JJ ou AAAA-MM-JJTHH:MM.`);
  if (parsed === "missing-day") return bad(`${field} « ${v} » : date ou heure inexistante.`);
  return { ok: true, value: parsed };
}

function checkRepeat(i: number, raw: unknown): Checked<Repeat | undefined> {
  if (raw === undefined || raw === null) return { ok: true, value: undefined };
  const r = (typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  const at = `events[${i}].repeat`;
  const freq = str(r.freq).trim().toUpperCase() as Freq;
  if (!FREQS.includes(freq)) return bad(`${at}.freq : DAILY, WEEKLY, MONTHLY, YEARLY.`);
  const out: Repeat = { freq };
  for (const key of ["interval", "count"] as const) {
    const v = r[key];
    if (v === undefined || v === null) continue;
    if (!isInt(v) || v < 1 || v > 1000) return bad(`${at}.${key} : entier 1 à 1000.`);
    out[key] = v;
  }
  if (r.until !== undefined && r.until !== null) {
    if (parseDay(str(r.until)) === null) return bad(`${at}.until : AAAA-MM-JJ.`);
    out.until = str(r.until).trim();
  }
  if (out.count !== undefined && out.until !== undefined) return bad(`${at} : count OU until, pas les deux.`);
  if (r.days !== undefined && r.days !== null) {
    const days = Array.isArray(r.days) ? r.days.map((d) => str(d).trim().toUpperCase()) : null;
    if (!days || days.some((d) => !DAYS.includes(d))) return bad(`${at}.days : liste parmi MO, TU, WE, TH, FR, SA, SU.`);
    if (days.length) out.days = days;
  }
  return { ok: true, value: out };
}

function checkEvent(i: number, raw: unknown): Checked<CalendarEvent> {
  const e = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  const title = str(e.title).trim();
  if (!title) return bad(`events[${i}].title requis.`);
  const start = dateField(`events[${i}].start`, e.start);
  if (!start.ok) return start;
  const allDay = start.value.dateOnly;
  let endWall: number;
  if (e.end !== undefined && e.end !== null && str(e.end).trim() !== "") {
    const end = dateField(`events[${i}].end`, e.end);
    if (!end.ok) return end;
    if (end.value.dateOnly !== allDay) return bad(`events[${i}] : start et end au même format.`);
    endWall = allDay ? end.value.wall + DAY_MS : end.value.wall;
  } else if (e.duration_min !== undefined && e.duration_min !== null) {
    if (allDay || !isInt(e.duration_min) || e.duration_min < 1) return bad(`events[${i}].duration_min : entier ≥ 1, heure de début exigée.`);
    endWall = start.value.wall + e.duration_min * 60_000;
  } else {
    endWall = start.value.wall + (allDay ? DAY_MS : 3_600_000);
  }
  if (endWall <= start.value.wall) return bad(`events[${i}] : la fin précède le début.`);
  const repeat = checkRepeat(i, e.repeat);
  if (!repeat.ok) return repeat;
  const alarmsRaw = e.alarms_min ?? [];
  if (!Array.isArray(alarmsRaw) || alarmsRaw.length > 3 || alarmsRaw.some((a) => !isInt(a) || a < 0 || a > 40_320))
    return bad(`events[${i}].alarms_min : au plus 3 entiers de 0 à 40320 (minutes avant).`);
  const location = str(e.location).trim();
  const notes = str(e.notes).trim();
  return {
    ok: true,
    value: {
      title,
      allDay,
      startWall: start.value.wall,
      endWall,
      ...(location ? { location } : {}),
      ...(notes ? { notes } : {}),
      ...(repeat.value ? { repeat: repeat.value } : {}),
      alarms: alarmsRaw as number[],
    },
  };
}

/** The calendar tool's `timezone` and `events`, checked with the texts the model reads. */
export function validateCalendarInput(input: Record<string, unknown>): Checked<CalendarInput> {
  const tzRaw = str(input.timezone).trim();
  const timezone = tzRaw || pageTimeZone();
  if (!isKnownZone(timezone)) return bad(`Fuseau inconnu « ${timezone} » : nom IANA attendu (ex. Europe/Paris).`);
  const raw = Array.isArray(input.events) ? input.events : [];
  if (!raw.length) return bad("events : au moins un événement.");
  if (raw.length > 50) return bad("events : au plus 50 par fichier.");
  const events: CalendarEvent[] = [];
  for (let i = 0; i < raw.length; i++) {
    const e = checkEvent(i, raw[i]);
    if (!e.ok) return e;
    events.push(e.value);
  }
  return { ok: true, value: { timezone: timezone === "Etc/UTC" ? "UTC" : timezone, events } };
}

// ---- writer ----

const two = (n: number) => String(n).padStart(2, "0");
function stamp(ms: number, withTime = true): string {
  const d = new Date(ms);
  const day = `${d.getUTCFullYear()}${two(d.getUTCMonth() + 1)}${two(d.getUTCDate())}`;
  return withTime ? `${day}T${two(d.getUTCHours())}${two(d.getUTCMinutes())}${two(d.getUTCSeconds())}` : day;
}

function offsetText(minutes: number): string {
  const a = Math.abs(minutes);
  return `${minutes < 0 ? "-" : "+"}${two(Math.floor(a / 60))}${two(a % 60)}`;
}

// TEXT allows no control character but the tab; line breaks are escaped, the others become a blank.
export const escapeText = (v: string): string =>
  v
    .replace(/\\/g, "\\\\")
    .replace(/;/g, "\\;")
    .replace(/,/g, "\\,")
    .replace(/\r\n|\r|\n/g, "\\n")
    .replace(/[\x00-\x08\x0b-\x1f\x7f-\x9f]/g, " ");

const encoder = new TextEncoder();

/** Folded at 75 octets (74 after the leading space of each continuation), never inside a character. */
export function foldLine(line: string): string {
  if (encoder.encode(line).length <= 75) return line;
  const out: string[] = [];
  let current = "";
  let size = 0;
  let limit = 75;
  for (const ch of line) {
    const n = encoder.encode(ch).length;
    if (size + n > limit) {
      out.push(current);
      current = "";
      size = 0;
      limit = 74;
    }
    current += ch;
    size += n;
  }
  out.push(current);
  return out.join("\r\n ");
}

const RULE_DAYS: Record<Freq, number> = { DAILY: 1, WEEKLY: 7, MONTHLY: 31, YEARLY: 366 };

/** The last wall instant an event's occurrences can reach, bounded at ten years after its start. */
function reachOf(e: CalendarEvent): number {
  const cap = Date.UTC(new Date(e.startWall).getUTCFullYear() + 10, new Date(e.startWall).getUTCMonth(), new Date(e.startWall).getUTCDate());
  const r = e.repeat;
  if (!r) return e.endWall;
  let reach: number;
  if (r.until) reach = parseDay(r.until)! + DAY_MS - 1;
  else if (r.count) reach = e.startWall + r.count * (r.interval ?? 1) * RULE_DAYS[r.freq] * DAY_MS;
  else reach = cap;
  return Math.min(Math.max(reach, e.endWall), cap);
}

/** One VTIMEZONE for the years the events reach: the offset on 1 January, then every change. */
export function vtimezone(zone: string, firstYear: number, lastYear: number): string[] {
  const from = wallToUtc(zone, Date.UTC(firstYear, 0, 1));
  const to = wallToUtc(zone, Date.UTC(lastYear + 1, 0, 1));
  const blocks: { wall: number; fromOff: number; toOff: number }[] = [];
  const first = zoneOffset(zone, from);
  blocks.push({ wall: Date.UTC(firstYear, 0, 1), fromOff: first, toOff: first });
  let previous = first;
  for (let t = from; t < to; t += DAY_MS) {
    const next = Math.min(t + DAY_MS, to);
    const after = zoneOffset(zone, next);
    if (after === previous) continue;
    let lo = t;
    let hi = next;
    while (hi - lo > 60_000) {
      const mid = lo + Math.floor((hi - lo) / 120_000) * 60_000;
      if (zoneOffset(zone, mid) === previous) lo = mid;
      else hi = mid;
    }
    blocks.push({ wall: hi + previous * 60_000, fromOff: previous, toOff: after });
    previous = after;
  }
  const smallest = Math.min(...blocks.map((b) => b.toOff));
  const lines = ["BEGIN:VTIMEZONE", `TZID:${zone}`];
  for (const b of blocks) {
    const kind = b.toOff > smallest ? "DAYLIGHT" : "STANDARD";
    lines.push(`BEGIN:${kind}`, `DTSTART:${stamp(b.wall)}`, `TZOFFSETFROM:${offsetText(b.fromOff)}`, `TZOFFSETTO:${offsetText(b.toOff)}`, `END:${kind}`);
  }
  lines.push("END:VTIMEZONE");
  return lines;
}

export const UID_DOMAIN = "agenda.zentrova.invalid";

/** The whole file, CRLF after every line. */
export function writeICalendar(input: CalendarInput, nowMs: number, uid: () => string): string {
  const { timezone: zone, events } = input;
  const todos = input.todos ?? [];
  const lines = ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//K.Elvra//Zentrova//FR", "CALSCALE:GREGORIAN"];
  const utc = zone === "UTC";
  const timedDues = todos.flatMap((t) => (t.due && !t.due.dateOnly ? [t.due.wall] : []));
  if (!utc && (events.some((e) => !e.allDay) || timedDues.length)) {
    const years = [...events.map((e) => new Date(e.startWall).getUTCFullYear()), ...timedDues.map((w) => new Date(w).getUTCFullYear())];
    const lastYears = [...events.map((e) => new Date(reachOf(e)).getUTCFullYear()), ...timedDues.map((w) => new Date(w).getUTCFullYear())];
    lines.push(...vtimezone(zone, Math.min(...years), Math.max(...lastYears)));
  }
  const when = (name: string, wall: number, allDay: boolean): string => {
    if (allDay) return `${name};VALUE=DATE:${stamp(wall, false)}`;
    if (utc) return `${name}:${stamp(wall)}Z`;
    return `${name};TZID=${zone}:${stamp(wall)}`;
  };
  for (const e of events) {
    lines.push("BEGIN:VEVENT", `UID:${uid()}@${UID_DOMAIN}`, `DTSTAMP:${stamp(nowMs)}Z`);
    lines.push(when("DTSTART", e.startWall, e.allDay), when("DTEND", e.endWall, e.allDay), `SUMMARY:${escapeText(e.title)}`);
    if (e.location) lines.push(`LOCATION:${escapeText(e.location)}`);
    if (e.notes) lines.push(`DESCRIPTION:${escapeText(e.notes)}`);
    if (e.repeat) {
      const r = e.repeat;
      let rule = `RRULE:FREQ=${r.freq}`;
      if (r.interval && r.interval > 1) rule += `;INTERVAL=${r.interval}`;
      if (r.count) rule += `;COUNT=${r.count}`;
      if (r.until) {
        const day = parseDay(r.until)!;
        const lastSecond = day + DAY_MS - 1000;
        rule += `;UNTIL=${e.allDay ? stamp(day, false) : `${stamp(utc ? lastSecond : wallToUtc(zone, lastSecond))}Z`}`;
      }
      if (r.days?.length) rule += `;BYDAY=${r.days.join(",")}`;
      lines.push(rule);
    }
    for (const minutes of e.alarms)
      lines.push("BEGIN:VALARM", "ACTION:DISPLAY", `DESCRIPTION:${escapeText(e.title)}`, minutes === 0 ? "TRIGGER:PT0M" : `TRIGGER:-PT${minutes}M`, "END:VALARM");
    lines.push("END:VEVENT");
  }
  for (const t of todos) {
    lines.push("BEGIN:VTODO", `UID:${uid()}@${UID_DOMAIN}`, `DTSTAMP:${stamp(nowMs)}Z`);
    if (t.due) lines.push(when("DUE", t.due.wall, t.due.dateOnly));
    lines.push(`SUMMARY:${escapeText(t.title)}`, "STATUS:NEEDS-ACTION");
    if (t.notes) lines.push(`DESCRIPTION:${escapeText(t.notes)}`);
    if (t.priority) lines.push(`PRIORITY:${t.priority}`);
    // An alarm of a task is set before its due instant; without one it has nothing to precede.
    if (t.due)
      for (const minutes of t.alarms)
        lines.push("BEGIN:VALARM", "ACTION:DISPLAY", `DESCRIPTION:${escapeText(t.title)}`, minutes === 0 ? "TRIGGER;RELATED=END:PT0M" : `TRIGGER;RELATED=END:-PT${minutes}M`, "END:VALARM");
    lines.push("END:VTODO");
  }
  lines.push("END:VCALENDAR");
  return lines.map(foldLine).join("\r\n") + "\r\n";
}

// ---- reader ----

export interface ReadEvent {
  title: string;
  start: string;
  end: string;
  tzid: string;
  location: string;
  rrule: string;
  alarms: number;
  hasNotes: boolean;
}

function splitContentLine(line: string): { name: string; params: string; value: string } | null {
  let quoted = false;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (c === '"') quoted = !quoted;
    else if (c === ":" && !quoted) {
      const head = line.slice(0, i);
      const semi = head.indexOf(";");
      return { name: (semi < 0 ? head : head.slice(0, semi)).toUpperCase(), params: semi < 0 ? "" : head.slice(semi + 1), value: line.slice(i + 1) };
    }
  }
  return null;
}

export const unescapeText = (v: string): string => v.replace(/\\([nN,;\\])/g, (_, c: string) => (c === "n" || c === "N" ? "\n" : c));

function printDate(value: string): string {
  const m = /^(\d{4})(\d{2})(\d{2})(?:T(\d{2})(\d{2})(\d{2})?(Z)?)?$/.exec(value.trim());
  if (!m) return value.trim();
  return m[4] ? `${m[1]}-${m[2]}-${m[3]} ${m[4]}:${m[5]}${m[7] ? " UTC" : ""}` : `${m[1]}-${m[2]}-${m[3]}`;
}

const paramOf = (params: string, key: string): string => {
  const m = new RegExp(`(?:^|;)${key}=("[^"]*"|[^;]*)`, "i").exec(params);
  return m ? m[1]!.replace(/^"|"$/g, "") : "";
};

/** The events of an iCalendar text; nested blocks are skipped, their alarms counted. */
export function readICalendar(text: string): ReadEvent[] {
  return readComponents(text, "VEVENT");
}

/** The tasks (VTODO) of an iCalendar text, read as events whose start is the due instant. */
export function readICalendarTodos(text: string): ReadEvent[] {
  return readComponents(text, "VTODO");
}

function readComponents(text: string, kind: "VEVENT" | "VTODO"): ReadEvent[] {
  const lines = text.replace(/\r\n|\r/g, "\n").replace(/\n[ \t]/g, "").split("\n");
  const events: ReadEvent[] = [];
  let current: ReadEvent | null = null;
  let depth = 0;
  for (const line of lines) {
    const parts = splitContentLine(line);
    if (!parts) continue;
    const { name, params, value } = parts;
    const block = value.trim().toUpperCase();
    if (!current) {
      if (name === "BEGIN" && block === kind) current = { title: "", start: "", end: "", tzid: "", location: "", rrule: "", alarms: 0, hasNotes: false };
      continue;
    }
    if (name === "BEGIN") {
      if (block === "VALARM" && depth === 0) current.alarms++;
      depth++;
      continue;
    }
    if (name === "END") {
      if (depth > 0) depth--;
      else if (block === kind) {
        events.push(current);
        current = null;
      }
      continue;
    }
    if (depth > 0) continue;
    if (name === "SUMMARY") current.title = unescapeText(value);
    else if (name === "DTSTART" || (kind === "VTODO" && name === "DUE")) {
      current.start = printDate(value);
      current.tzid = paramOf(params, "TZID");
    } else if (name === "DTEND") current.end = printDate(value);
    else if (name === "LOCATION") current.location = unescapeText(value);
    else if (name === "RRULE") current.rrule = value;
    else if (name === "DESCRIPTION") current.hasNotes = unescapeText(value).trim() !== "";
  }
  return events;
}

const MAX_SUMMARY_EVENTS = 30;

/** A dropped .ics file as the block the model reads. */
export function calendarFileSummary(text: string, file: string): string {
  const events = readICalendar(text).sort((a, b) => (a.start < b.start ? -1 : a.start > b.start ? 1 : 0));
  const zones = [...new Set(events.map((e) => e.tzid).filter(Boolean))];
  const day = (s: string) => s.slice(0, 10);
  const starts = events.length ? `${day(events[0]!.start)} → ${day(events.at(-1)!.start)}` : "—";
  const attr = (v: string) => v.replace(/&/g, "&amp;").replace(/"/g, "&quot;");
  const lines = [`<calendar_file name="${attr(file)}" events="${events.length}" starts="${starts}" timezones="${attr(zones.length ? zones.join(", ") : "—")}">`];
  for (const e of events.slice(0, MAX_SUMMARY_EVENTS)) {
    const sameDay = e.end && day(e.end) === day(e.start) && e.end.length > 10 ? `–${e.end.slice(11)}` : "";
    let line = `- ${e.start}${sameDay}${e.tzid ? ` (${e.tzid})` : ""} · ${e.title || "(sans titre)"}`;
    if (e.location) line += ` · @ ${e.location}`;
    if (e.rrule) line += ` · répète ${e.rrule}`;
    if (e.alarms) line += ` · ${e.alarms} ${e.alarms === 1 ? "rappel" : "rappels"}`;
    if (e.hasNotes) line += " · notes";
    lines.push(line);
  }
  if (events.length > MAX_SUMMARY_EVENTS) lines.push(`… ${events.length - MAX_SUMMARY_EVENTS} autres`);
  lines.push("</calendar_file>");
  return lines.join("\n");
}

// ---- files ----

/** The file name's base: the name (else the first title) without accents, lowercase, dashes. */
export function calendarSlug(name: string): string {
  const slug = name
    .normalize("NFD")
    .replace(/\p{M}+/gu, "")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 40);
  return slug || "agenda";
}

export function localStamp(d: Date): string {
  return `${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}`;
}
