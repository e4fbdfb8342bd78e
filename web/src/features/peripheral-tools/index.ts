// The calendar, contacts, notes and provider-quota tools, and the iCalendar writer and reader
// behind them, loaded at their first call.
export { installPeripheralTools, calendarFileSummary } from "./install";
export { CALENDAR_NO_OPEN_KEY } from "./keys";
export type { CalendarDeps } from "./calendarTool";
export type { QuotaReportInputs } from "./quotaReport";
export type { CalendarInput, CalendarEvent, ReadEvent } from "./ics";
