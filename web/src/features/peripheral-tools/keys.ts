// The storage key the page and the tools both read; light, so the boot does not load the tools.
/** "1" keeps the calendar tool from opening the file it wrote (the tests' switch). */
export const CALENDAR_NO_OPEN_KEY = "zentrova.calendar.noOpen";
