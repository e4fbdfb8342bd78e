import { describe, expect, it } from "vitest";
import { calendarTool, contactsTool, notesTool, type CalendarDeps } from "./calendarTool";

const MACOS_ONLY = "Calendrier, Rappels, Contacts, Notes et Mail Apple : macOS seulement";

function fakeDeps(over: Partial<CalendarDeps> = {}) {
  const files = new Map<string, string>();
  const calls: [string, Record<string, unknown>][] = [];
  const opened: string[] = [];
  let n = 0;
  const deps: CalendarDeps = {
    invoke: async (command, args) => {
      calls.push([command, args]);
      throw new Error(MACOS_ONLY);
    },
    home: async () => "/home/u/",
    exists: async (p) => files.has(p),
    mkdir: async () => {},
    writeText: async (p, t) => void files.set(p, t),
    readText: async (p) => files.get(p) ?? "",
    open: async (p) => void opened.push(p),
    skipOpen: () => true,
    now: () => new Date(2026, 2, 28, 9, 5, 7),
    uuid: () => `u${++n}`,
    ...over,
  };
  return { deps, files, calls, opened };
}

const ONE = { timezone: "Europe/Paris", events: [{ title: "Revue de code", start: "2026-03-28T10:00", alarms_min: [15] }] };

describe("calendar tool", () => {
  it("falls back to an .ics file when the store refuses, and reads it back", async () => {
    const { deps, files, calls } = fakeDeps();
    const out = await calendarTool(deps, { action: "add", ...ONE });
    expect(out.isError).toBe(false);
    expect(calls).toEqual([["apple_calendar_access", { request: true }]]);
    const path = "/home/u/.kelvra/agenda/revue-de-code-20260328-090507.ics";
    expect(out.output).toBe(
      [
        `Calendrier Apple non utilisé : ${MACOS_ONLY}. Repli sur un fichier .ics.`,
        `Fichier écrit et relu : ${path} (1 événement(s), fuseau Europe/Paris).`,
        "- 2026-03-28 10:00 → 2026-03-28 11:00 · Revue de code · 1 rappel(s)",
        "Ouverture sautée (zentrova.calendar.noOpen=1, mode test) : agenda non touché.",
      ].join("\n"),
    );
    expect(files.get(path)).toContain("SUMMARY:Revue de code\r\n");
  });

  it("writes directly with file: true, adds -2 on a name taken, and opens unless told not to", async () => {
    const { deps, files, calls, opened } = fakeDeps({ skipOpen: () => false });
    files.set("/home/u/.kelvra/agenda/sprint-20260328-090507.ics", "");
    const out = await calendarTool(deps, { ...ONE, file: true, name: "Sprint" });
    expect(calls).toEqual([]);
    expect(opened).toEqual(["/home/u/.kelvra/agenda/sprint-20260328-090507-2.ics"]);
    expect(out.output.split("\n").at(-1)).toBe(
      "Ouvert avec l'agenda par défaut : l'utilisateur confirme l'import dans son app (rien n'est ajouté tant qu'il ne l'a pas fait).",
    );
  });

  it("gives up after -99 and reports a file that reads back short", async () => {
    const full = fakeDeps();
    for (let i = 1; i <= 99; i++) full.files.set(`/home/u/.kelvra/agenda/x-20260328-090507${i === 1 ? "" : `-${i}`}.ics`, "");
    expect((await calendarTool(full.deps, { ...ONE, file: true, name: "x" })).output).toBe(
      "Aucun nom libre pour x-20260328-090507.ics dans /home/u/.kelvra/agenda.",
    );
    const short = fakeDeps({ readText: async () => "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n" });
    const out = await calendarTool(short.deps, { ...ONE, file: true });
    expect(out.isError).toBe(true);
    expect(out.output.split("\n")[1]).toBe("Relu 0 au lieu de 1 : ne pas annoncer l'ajout.");
  });

  it("refuses invalid input before any file or command", async () => {
    const { deps, files, calls } = fakeDeps();
    const out = await calendarTool(deps, { events: [{ title: "A", start: "2026-03-28", repeat: { freq: "DAILY", count: 2, until: "2026-04-01" } }] });
    expect(out).toMatchObject({ isError: true, output: "events[0].repeat : count OU until, pas les deux." });
    expect(files.size + calls.length).toBe(0);
  });

  it.each([
    [{ action: "move" }, "action « move » : add, list ou delete."],
    [{ events: [] }, "events : au moins un événement."],
    [{ action: "list", from: "28/03" }, "from « 28/03 » : attendu AAAA-MM-JJ."],
    [{ action: "list", from: "2026-01-01", to: "2027-01-02" }, "from/to : 1 à 366 jours."],
    [{ action: "list", from: "2026-01-02", to: "2026-01-01" }, "from/to : 1 à 366 jours."],
    [{ action: "list" }, `Lecture de l'agenda : ${MACOS_ONLY}.`],
    [{ action: "list", from: "2026-01-01", to: "2026-12-31" }, `Lecture de l'agenda : ${MACOS_ONLY}.`],
    [{ action: "delete" }, 'ids : ["<id>"], identifiants rendus par add ou list.'],
    [{ action: "delete", events: [{ id: "e1" }] }, MACOS_ONLY],
    [{ reminders: [] }, MACOS_ONLY],
    [{ action: "add", reminders: [] }, "reminders : au moins un { title }."],
    [{ reminders: [{ title: " " }] }, "reminders[0].title manquant."],
    [{ reminders: [{ title: "Pain", due: "demain" }] }, "reminders[0].due « demain » : AAAA-MM-JJ[THH:MM]."],
    [{ action: "delete", reminders: [{ id: "r1" }] }, MACOS_ONLY],
  ])("%j → %s", async (input, text) => {
    const out = await calendarTool(fakeDeps().deps, input);
    expect(out).toEqual({ output: text, isError: true });
  });

  it("falls back to VTODO tasks in an .ics file when the reminder store refuses, and reads them back", async () => {
    const { deps, files, calls } = fakeDeps();
    const out = await calendarTool(deps, {
      reminders: [
        { title: "Acheter du pain", due: "2026-03-29", priority: 12 },
        { title: "Appeler Léa; urgent", due: "2026-03-30T18:30", notes: "numéro, bureau", alarms_min: [10, -5] },
        { title: "Ranger" },
      ],
    });
    expect(out.isError).toBe(false);
    expect(calls).toEqual([["apple_calendar_access", { request: true, entity: "reminder" }]]);
    const path = "/home/u/.kelvra/agenda/acheter-du-pain-20260328-090507.ics";
    const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
    const shown = zone === "UTC" || zone === "Etc/UTC" ? "UTC" : zone;
    const lines = out.output.split("\n");
    expect(lines.slice(0, 2)).toEqual([
      `Rappels Apple non utilisés : ${MACOS_ONLY}. Repli sur un fichier .ics (tâches VTODO).`,
      `Fichier écrit et relu : ${path} (3 rappel(s), fuseau ${shown}).`,
    ]);
    expect(lines.slice(2, 5)).toEqual([
      "- échéance 2026-03-29 · Acheter du pain",
      `- échéance 2026-03-30 18:30${shown === "UTC" ? " UTC" : ""} · Appeler Léa; urgent · 1 alerte(s)`,
      "- sans échéance · Ranger",
    ]);
    const text = files.get(path)!;
    const todo = (title: string) => text.split("BEGIN:VTODO").find((b) => b.includes(`SUMMARY:${title}`))!;
    expect(text).not.toContain("BEGIN:VEVENT");
    expect(todo("Acheter du pain")).toContain("DUE;VALUE=DATE:20260329\r\n");
    expect(todo("Acheter du pain")).toContain("PRIORITY:9\r\n");
    expect(todo("Appeler Léa\\; urgent")).toContain("DESCRIPTION:numéro\\, bureau\r\n");
    expect(todo("Appeler Léa\\; urgent")).toContain("TRIGGER;RELATED=END:-PT10M\r\n");
    expect(todo("Ranger")).not.toContain("DUE");
  });

  it("writes the reminders' file at once with file: true, and still reports a refused list", async () => {
    const { deps, files, calls } = fakeDeps();
    const out = await calendarTool(deps, { reminders: [{ title: "Pain" }], file: true, name: "Courses" });
    expect(out.isError).toBe(false);
    expect(calls).toEqual([]);
    expect([...files.keys()]).toEqual(["/home/u/.kelvra/agenda/courses-20260328-090507.ics"]);
    expect(await calendarTool(deps, { action: "list", reminders: [] })).toEqual({ output: MACOS_ONLY, isError: true });
  });

  it("asks the reminder store with its entity", async () => {
    const { deps, calls } = fakeDeps();
    await calendarTool(deps, { reminders: [{ title: "Pain" }] });
    await calendarTool(deps, { action: "delete", ids: ["r1"], reminders: [] });
    expect(calls).toEqual([
      ["apple_calendar_access", { request: true, entity: "reminder" }],
      ["apple_calendar_delete", { ids: ["r1"], entity: "reminder" }],
    ]);
  });
});

describe("contacts and notes tools", () => {
  it.each([
    [contactsTool, { query: "" }, "query : un nom, une adresse mail ou un numéro."],
    [contactsTool, { query: "Léa" }, `Contacts : ${MACOS_ONLY}.`],
    [notesTool, {}, "query (texte cherché) ou id (note à lire)."],
    [notesTool, { query: "courses" }, `Notes : ${MACOS_ONLY}.`],
  ] as const)("%#", async (tool, input, text) => {
    expect(await tool(fakeDeps().deps, input)).toEqual({ output: text, isError: true });
  });

  it("words the automation refusals and strips the error's lead", async () => {
    const failing = (message: string) => fakeDeps({ invoke: async () => Promise.reject(new Error(message)) }).deps;
    expect((await notesTool(failing("execution error: -1743"), { id: "n1" })).output).toBe(
      "Notes : Automatisation refusée (Réglages Système › Confidentialité et sécurité › Automatisation).",
    );
    expect((await notesTool(failing("osascript -1712"), { id: "n1" })).output).toBe("Notes : pas de réponse (demande d'accès ouverte ?).");
    expect((await notesTool(failing("osascript: Error: note absente"), { id: "n1" })).output).toBe("Notes : note absente.");
  });
});
