// The spreadsheet writer: new .xlsx and .csv files from inline tables, a data file, or both.
export { writeTableFileTool, formulaByColumns, MODULE_OFF_TEXT, type TableFileArgs } from "./tool";
export { applyTableOp } from "./ops";
export { evaluateFormula, resolveColumnFormula, columnLetter, QUOTED_OR_REFERENCE, type ColumnLookup } from "./formula";
export { buildXlsx, uniqueSheetNames, inlineStringCell, SHEET_CONTENT_TYPE, WORKSHEET_REL_TYPE } from "./xlsx";
export { buildCsv } from "./csv";
export { formulaCallsOut, csvSafeText, csvNeedsQuote, neutralizeFormulas } from "./formulaSafety";
export { convertCell, convertRows, plainNumber, displayText, typeDecimalCommaColumns } from "./cells";
export {
  plainGuardedWriter,
  existsText,
  isAbsolutePath,
  readForTool,
  resolveForTool,
  guardRefusal,
  toolFailure,
  errorMessage,
  type GuardedWriter,
  type OutputToolContext,
  type ToolResult,
} from "./context";
export type { WriterTable, WriterCell, FormulaCell } from "./types";
