// A dropped calendar file (.ics) becomes the short block the calendar tool's reader writes.
export { calendarFileSummary as renderCalendarFile } from "$features/peripheral-tools";

export const isCalendarFile = (path: string): boolean => /\.ics$/i.test(path.trim());
