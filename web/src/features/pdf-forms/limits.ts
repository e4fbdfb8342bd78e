// Bounds of the PDF reader: a file from outside can nest objects without end or hold a stream
// that inflates to gigabytes. The whole document also shares the containers' inflation budget.

/** Deepest nesting of arrays and dictionaries the lexer follows. */
export const PDF_MAX_NESTING = 256;
/** Most one stream may inflate to. */
export const PDF_STREAM_INFLATE_LIMIT = 32 * 1024 * 1024;
