import { describe, expect, it } from "vitest";
import { calendarFileSummary, calendarSlug, foldLine, readICalendar, readICalendarTodos, validateCalendarInput, writeICalendar, type CalendarInput } from "./ics";

const NOW = Date.UTC(2026, 2, 1, 8, 30, 0);
const uids = () => {
  let n = 0;
  return () => `uid-${++n}`;
};
const input = (events: unknown[], timezone = "Europe/Paris"): CalendarInput => {
  const checked = validateCalendarInput({ timezone, events });
  if (!checked.ok) throw new Error(checked.error);
  return checked.value;
};
const crlf = (lines: string[]) => lines.join("\r\n") + "\r\n";

const PARIS_2026 = [
  "BEGIN:VTIMEZONE",
  "TZID:Europe/Paris",
  "BEGIN:STANDARD",
  "DTSTART:20260101T000000",
  "TZOFFSETFROM:+0100",
  "TZOFFSETTO:+0100",
  "END:STANDARD",
  "BEGIN:DAYLIGHT",
  "DTSTART:20260329T020000",
  "TZOFFSETFROM:+0100",
  "TZOFFSETTO:+0200",
  "END:DAYLIGHT",
  "BEGIN:STANDARD",
  "DTSTART:20261025T030000",
  "TZOFFSETFROM:+0200",
  "TZOFFSETTO:+0100",
  "END:STANDARD",
  "END:VTIMEZONE",
];
const HEAD = ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//K.Elvra//Zentrova//FR", "CALSCALE:GREGORIAN"];

describe("calendar input checks", () => {
  const e = (over: Record<string, unknown>) => ({ title: "Revue", start: "2026-03-28T10:00", ...over });
  it.each([
    [{ timezone: "Mars/Olympus", events: [e({})] }, "Fuseau inconnu « Mars/Olympus » : nom IANA attendu (ex. Europe/Paris)."],
    [{ events: [] }, "events : au moins un événement."],
    [{ events: Array.from({ length: 51 }, () => e({})) }, "events : au plus 50 par fichier."],
    [{ events: [e({ title: "  " })] }, "events[0].title requis."],
    [{ events: [e({ start: "28/03/2026" })] }, "events[0].start « 28/03/2026 » : attendu AAAA-MM-JJ ou AAAA-MM-JJTHH:MM."],
    [{ events: [e({ start: "2026-02-30" })] }, "events[0].start « 2026-02-30 » : date ou heure inexistante."],
    [{ events: [e({ start: "2026-03-28T24:00" })] }, "events[0].start « 2026-03-28T24:00 » : date ou heure inexistante."],
    [{ events: [e({ end: "2026-03-29" })] }, "events[0] : start et end au même format."],
    [{ events: [e({ start: "2026-03-28", duration_min: 30 })] }, "events[0].duration_min : entier ≥ 1, heure de début exigée."],
    [{ events: [e({ duration_min: 0 })] }, "events[0].duration_min : entier ≥ 1, heure de début exigée."],
    [{ events: [e({ end: "2026-03-28T09:00" })] }, "events[0] : la fin précède le début."],
    [{ events: [e({ repeat: { freq: "hourly" } })] }, "events[0].repeat.freq : DAILY, WEEKLY, MONTHLY, YEARLY."],
    [{ events: [e({ repeat: { freq: "daily", interval: 0 } })] }, "events[0].repeat.interval : entier 1 à 1000."],
    [{ events: [e({ repeat: { freq: "daily", count: 1001 } })] }, "events[0].repeat.count : entier 1 à 1000."],
    [{ events: [e({ repeat: { freq: "daily", until: "2026-13-01" } })] }, "events[0].repeat.until : AAAA-MM-JJ."],
    [{ events: [e({ repeat: { freq: "daily", count: 3, until: "2026-04-01" } })] }, "events[0].repeat : count OU until, pas les deux."],
    [{ events: [e({ repeat: { freq: "weekly", days: ["mo", "XX"] } })] }, "events[0].repeat.days : liste parmi MO, TU, WE, TH, FR, SA, SU."],
    [{ events: [e({ alarms_min: [1, 2, 3, 4] })] }, "events[0].alarms_min : au plus 3 entiers de 0 à 40320 (minutes avant)."],
    [{ events: [e({}), e({ alarms_min: [40321] })] }, "events[1].alarms_min : au plus 3 entiers de 0 à 40320 (minutes avant)."],
  ])("%j → %s", (args, text) => {
    expect(validateCalendarInput(args as Record<string, unknown>)).toEqual({ ok: false, error: text });
  });

  it("upper-cases the rule and gives the default ends", () => {
    const v = input([{ title: "A", start: "2026-03-28T10:00", repeat: { freq: "weekly", days: ["mo"] } }, { title: "B", start: "2026-07-01" }]);
    expect(v.events[0]!.repeat).toEqual({ freq: "WEEKLY", days: ["MO"] });
    expect(v.events[0]!.endWall - v.events[0]!.startWall).toBe(3_600_000);
    expect(v.events[1]!.endWall - v.events[1]!.startWall).toBe(86_400_000);
  });
});

describe("iCalendar writer", () => {
  it("writes a timed event across the spring change, byte for byte", () => {
    const text = writeICalendar(input([{ title: "Séminaire", start: "2026-03-28T10:00", end: "2026-03-29T16:30", location: "Lyon; salle 2", notes: "Ligne 1\nLigne 2, fin", alarms_min: [0, 1440] }]), NOW, uids());
    expect(text).toBe(
      crlf([
        ...HEAD,
        ...PARIS_2026,
        "BEGIN:VEVENT",
        "UID:uid-1@agenda.zentrova.invalid",
        "DTSTAMP:20260301T083000Z",
        "DTSTART;TZID=Europe/Paris:20260328T100000",
        "DTEND;TZID=Europe/Paris:20260329T163000",
        "SUMMARY:Séminaire",
        "LOCATION:Lyon\\; salle 2",
        "DESCRIPTION:Ligne 1\\nLigne 2\\, fin",
        "BEGIN:VALARM",
        "ACTION:DISPLAY",
        "DESCRIPTION:Séminaire",
        "TRIGGER:PT0M",
        "END:VALARM",
        "BEGIN:VALARM",
        "ACTION:DISPLAY",
        "DESCRIPTION:Séminaire",
        "TRIGGER:-PT1440M",
        "END:VALARM",
        "END:VEVENT",
        "END:VCALENDAR",
      ]),
    );
  });

  it("ends an all-day range the day after its last day, with no time zone block", () => {
    const text = writeICalendar(input([{ title: "Congés", start: "2026-07-01", end: "2026-07-02" }]), NOW, uids());
    expect(text).toBe(
      crlf([...HEAD, "BEGIN:VEVENT", "UID:uid-1@agenda.zentrova.invalid", "DTSTAMP:20260301T083000Z", "DTSTART;VALUE=DATE:20260701", "DTEND;VALUE=DATE:20260703", "SUMMARY:Congés", "END:VEVENT", "END:VCALENDAR"]),
    );
  });

  it("writes a weekly rule with until as the UTC instant of the last local second, zone years up to it", () => {
    const text = writeICalendar(input([{ title: "Point", start: "2026-12-07T09:00", repeat: { freq: "WEEKLY", interval: 2, until: "2027-06-30", days: ["MO", "TH"] } }]), NOW, uids());
    expect(text).toContain("\r\nRRULE:FREQ=WEEKLY;INTERVAL=2;UNTIL=20270630T215959Z;BYDAY=MO,TH\r\n");
    expect(text).toContain("\r\nDTSTART:20270328T020000\r\n");
    expect(text).toContain("\r\nDTSTART:20271031T030000\r\n");
    expect(text).not.toContain("2028");
  });

  it("covers the year a counted weekly rule reaches", () => {
    const text = writeICalendar(input([{ title: "Cours", start: "2026-12-20T18:00", repeat: { freq: "WEEKLY", count: 10 } }]), NOW, uids());
    expect(text).toContain("RRULE:FREQ=WEEKLY;COUNT=10\r\n");
    expect(text).toContain("DTSTART:20260101T000000\r\n");
    expect(text).toContain("DTSTART:20270328T020000\r\n");
  });

  it("writes UTC times with Z and no VTIMEZONE", () => {
    const text = writeICalendar(input([{ title: "Call", start: "2026-03-28T10:00", repeat: { freq: "DAILY", until: "2026-04-02" } }], "UTC"), NOW, uids());
    expect(text).toContain("DTSTART:20260328T100000Z\r\nDTEND:20260328T110000Z\r\n");
    expect(text).toContain("RRULE:FREQ=DAILY;UNTIL=20260402T235959Z\r\n");
    expect(text).not.toContain("VTIMEZONE");
  });

  it("folds a long accented title at 75 octets without cutting a character", () => {
    const title = "Réunion ".repeat(25).trim();
    const text = writeICalendar(input([{ title, start: "2026-05-04T10:00" }]), NOW, uids());
    const physical = text.split("\r\n").slice(0, -1);
    const enc = new TextEncoder();
    for (const line of physical) expect(enc.encode(line).length).toBeLessThanOrEqual(75);
    expect(physical.filter((l) => l.startsWith(" ")).length).toBeGreaterThan(2);
    expect(text.endsWith("END:VCALENDAR\r\n")).toBe(true);
    expect(readICalendar(text)[0]!.title).toBe(title);
    expect(foldLine("x".repeat(75))).toBe("x".repeat(75));
    expect(foldLine("é".repeat(40)).split("\r\n ").map((l) => enc.encode(l).length)).toEqual([74, 6]);
  });
});

describe("iCalendar tasks", () => {
  it("writes a timed due date in the zone with its VTIMEZONE, a day as a date, and reads both back apart from events", () => {
    const input: CalendarInput = {
      timezone: "Europe/Paris",
      events: [],
      todos: [
        { title: "Appeler", due: { wall: Date.UTC(2026, 2, 30, 18, 30), dateOnly: false }, alarms: [0] },
        { title: "Pain", due: { wall: Date.UTC(2026, 2, 29), dateOnly: true }, alarms: [15] },
      ],
    };
    const text = writeICalendar(input, Date.UTC(2026, 2, 28, 8, 0), () => "t");
    expect(text).toContain("BEGIN:VTIMEZONE\r\nTZID:Europe/Paris\r\n");
    expect(text).toContain("DUE;TZID=Europe/Paris:20260330T183000\r\n");
    expect(text).toContain("TRIGGER;RELATED=END:PT0M\r\n");
    expect(text).toContain("DUE;VALUE=DATE:20260329\r\n");
    expect(readICalendar(text)).toEqual([]);
    expect(readICalendarTodos(text).map((t) => [t.title, t.start, t.tzid, t.alarms])).toEqual([
      ["Appeler", "2026-03-30 18:30", "Europe/Paris", 1],
      ["Pain", "2026-03-29", "", 1],
    ]);
    // Day-only tasks need no zone block.
    expect(writeICalendar({ ...input, todos: [input.todos![1]!] }, 0, () => "t")).not.toContain("VTIMEZONE");
  });
});

describe("iCalendar reader", () => {
  it("reads back what the writer wrote", () => {
    const text = writeICalendar(
      input([
        { title: "Dîner, à deux", start: "2026-06-12T20:00", location: "Chez Paul", notes: "réserver", alarms_min: [30], repeat: { freq: "MONTHLY", count: 3 } },
        { title: "Congés", start: "2026-07-01", end: "2026-07-02" },
      ]),
      NOW,
      uids(),
    );
    expect(readICalendar(text)).toEqual([
      { title: "Dîner, à deux", start: "2026-06-12 20:00", end: "2026-06-12 21:00", tzid: "Europe/Paris", location: "Chez Paul", rrule: "FREQ=MONTHLY;COUNT=3", alarms: 1, hasNotes: true },
      { title: "Congés", start: "2026-07-01", end: "2026-07-03", tzid: "", location: "", rrule: "", alarms: 0, hasNotes: false },
    ]);
  });

  it("keeps a quoted colon in a parameter and joins tab-folded lines", () => {
    const text = 'BEGIN:VEVENT\nDTSTART;TZID="Zone:A":20260101T090000\nSUMMARY:Long\n\t titre\nEND:VEVENT\n';
    expect(readICalendar(text)).toMatchObject([{ title: "Long titre", start: "2026-01-01 09:00", tzid: "Zone:A" }]);
  });

  it("summarises a dropped file: sorted, same-day end time, zone, extras, the rest counted", () => {
    const many = Array.from({ length: 32 }, (_, i) => `BEGIN:VEVENT\r\nDTSTART:202601${String(i % 28 + 1).padStart(2, "0")}\r\nSUMMARY:E${i}\r\nEND:VEVENT`).join("\r\n");
    const text = `BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART;TZID=Europe/Paris:20251230T100000\r\nDTEND;TZID=Europe/Paris:20251230T113000\r\nSUMMARY:Revue\r\nLOCATION:Salle 1\r\nRRULE:FREQ=WEEKLY\r\nDESCRIPTION:x\r\nBEGIN:VALARM\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\nEND:VEVENT\r\n${many}\r\nEND:VCALENDAR\r\n`;
    const lines = calendarFileSummary(text, "a.ics").split("\n");
    expect(lines[0]).toBe('<calendar_file name="a.ics" events="33" starts="2025-12-30 → 2026-01-28" timezones="Europe/Paris">');
    expect(lines[1]).toBe("- 2025-12-30 10:00–11:30 (Europe/Paris) · Revue · @ Salle 1 · répète FREQ=WEEKLY · 1 rappel · notes");
    expect(lines.length).toBe(1 + 30 + 2);
    expect(lines.at(-2)).toBe("… 3 autres");
    expect(lines.at(-1)).toBe("</calendar_file>");
  });
});

describe("file names", () => {
  it.each([
    ["Réunion d’équipe — Q3 !", "reunion-d-equipe-q3"],
    ["", "agenda"],
    ["!!!", "agenda"],
    ["a".repeat(50), "a".repeat(40)],
  ])("%s → %s", (name, slug) => expect(calendarSlug(name)).toBe(slug));
});
