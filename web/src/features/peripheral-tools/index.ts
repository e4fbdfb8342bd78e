// The calendar, contacts, notes and provider-quota tools, and the iCalendar writer and reader.
export { installPeripheralTools, readProviderQuotasTool, calendarDeps, CALENDAR_NO_OPEN_KEY } from "./install";
export { calendarTool, contactsTool, notesTool, writeCalendarFile, type CalendarDeps } from "./calendarTool";
export { buildProviderQuotaReport, costWindowLine, percentText, windowLength, freshness, type QuotaReportInputs } from "./quotaReport";
export { validateCalendarInput, writeICalendar, readICalendar, calendarFileSummary, calendarSlug, foldLine, vtimezone, type CalendarInput, type CalendarEvent, type ReadEvent } from "./ics";
