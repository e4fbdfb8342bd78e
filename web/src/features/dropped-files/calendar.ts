// A calendar file (.ics) as a short block for the model: events sorted by start, the first ones
// listed, with the date range and time zones.

const MAX_EVENTS = 30;

export const isCalendarFile = (path: string): boolean => /\.ics$/i.test(path.trim());

interface CalEvent {
  start: string;
  end: string;
  summary: string;
  location: string;
}

function unfold(text: string): string[] {
  return text.replace(/\r?\n[ \t]/g, "").split(/\r?\n/);
}

function icsDate(value: string): string {
  const m = /^(\d{4})(\d{2})(\d{2})(?:T(\d{2})(\d{2})(\d{2})?(Z)?)?$/.exec(value.trim());
  if (!m) return value.trim();
  return m[4] ? `${m[1]}-${m[2]}-${m[3]} ${m[4]}:${m[5]}${m[7] ? " UTC" : ""}` : `${m[1]}-${m[2]}-${m[3]}`;
}

const unescapeText = (v: string) => v.replace(/\\n/gi, " ").replace(/\\([,;\\])/g, "$1").trim();

export function renderCalendarFile(text: string, name: string): string {
  const events: CalEvent[] = [];
  const zones = new Set<string>();
  let current: CalEvent | null = null;
  for (const line of unfold(text)) {
    const m = /^([A-Z-]+)((?:;[^:]*)?):(.*)$/i.exec(line);
    if (!m) continue;
    const key = m[1]!.toUpperCase();
    const params = m[2] ?? "";
    const value = m[3] ?? "";
    const tz = /TZID=([^;:]+)/i.exec(params)?.[1];
    if (tz) zones.add(tz);
    if (key === "TZID") zones.add(value.trim());
    if (key === "BEGIN" && value.toUpperCase() === "VEVENT") current = { start: "", end: "", summary: "", location: "" };
    else if (key === "END" && value.toUpperCase() === "VEVENT" && current) {
      events.push(current);
      current = null;
    } else if (current) {
      if (key === "DTSTART") current.start = icsDate(value);
      else if (key === "DTEND") current.end = icsDate(value);
      else if (key === "SUMMARY") current.summary = unescapeText(value);
      else if (key === "LOCATION") current.location = unescapeText(value);
    }
  }
  events.sort((a, b) => (a.start < b.start ? -1 : a.start > b.start ? 1 : 0));
  const lines = [`<calendar_file name="${name.replace(/"/g, "&quot;")}">`];
  lines.push(`${events.length} événement(s)${events.length ? ` du ${events[0]!.start} au ${events.at(-1)!.start}` : ""}${zones.size ? ` · fuseaux : ${[...zones].join(", ")}` : ""}`);
  for (const e of events.slice(0, MAX_EVENTS))
    lines.push(`- ${e.start}${e.end ? ` → ${e.end}` : ""} : ${e.summary || "(sans titre)"}${e.location ? ` (${e.location})` : ""}`);
  if (events.length > MAX_EVENTS) lines.push(`… ${events.length - MAX_EVENTS} de plus`);
  lines.push("</calendar_file>");
  return lines.join("\n");
}
