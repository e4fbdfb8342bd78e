// Tabular data readers and the data profile.
export * from "./types";
export { decodeText, readCsv, sniffDelimiter } from "./csv";
export { serialToText, textToSerial, isDate1904 } from "./dates";
export { readXlsx, sharedStrings, dateStyles, columnIndex, readSheetXml, workbookSheets } from "./xlsx";
export { readOds } from "./ods";
export { readNumbers, numbersTableGrid } from "./numbers";
export { readParquet } from "./parquet";
export { readSqlite, parseCreateTable, type SqliteFile, type SqliteTable, type SqliteColumn, type SqliteForeignKey } from "./sqlite";
export { profileColumn, profileTable, isMissing } from "./profile";
export { renderFileProfile, QUERY_HINT, PROFILE_BUDGET, cutCell } from "./render";
export { readTables, profileDataFile, nativeProfiler, PROFILE_ROW_LIMIT, type DataFileProfile } from "./profileFile";
export { profileDataFileOffThread, profileTimeoutText, type ProfileWorkerLike } from "./profileOffThread";
export { readDataFile, tooLargeDataText, type DataFileBytes } from "./readData";
export { estimateTokens } from "./tokens";
export { dataProfileEnabled, setDataProfileEnabled, DATA_PROFILE_KEY } from "$features/file-kinds";
export { loadQueryTables, findQueryTable, type QueryTable, type QueryCell } from "./queryTables";
export { runTableQuery, runCalcOnly, renderQueryResult, queryLimit, type QueryResult } from "./queryEngine";
export { evalCalc, numberView } from "./queryCalc";
