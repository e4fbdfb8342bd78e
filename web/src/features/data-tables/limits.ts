// How much of a data file a profile reads. A dropped file can be very wide or very large: the
// profile reads a bounded part and says so in a note.

/** Rows of one table a profile reads. */
export const PROFILE_ROW_LIMIT = 200_000;
/** Columns of one table a profile reads. */
export const PROFILE_MAX_COLUMNS = 512;
/** Bytes of a delimited text file a profile reads, cut at the last line break within them. */
export const PROFILE_MAX_BYTES = 16 * 1024 * 1024;
/** Bytes of a data file read whole (workbooks, Parquet, SQLite, and text files queried). */
export const DATA_FILE_READ_LIMIT = 512 * 1024 * 1024;
/** Time a profile may take in its worker before it is stopped. */
export const PROFILE_TIME_LIMIT_MS = 60_000;
/** Sheets of a workbook profiled. */
export const SHEETS_PROFILED = 5;
/** Tables of a SQLite database profiled. */
export const SQLITE_TABLES = 12;
