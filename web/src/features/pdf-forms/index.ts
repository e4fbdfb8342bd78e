// PDF objects and page text, form fields and their labels, and form filling.
export {
  PdfDocument,
  Lexer,
  serializePdf,
  pdfTextString,
  name,
  str,
  ref,
  dict,
  isDict,
  isName,
  isRef,
  isStr,
  type PdfValue,
  type PdfDict,
  type PdfName,
  type PdfRef,
  type PdfString,
  type XrefEntry,
} from "./objects";
export { listPages, pageTextRuns, parseToUnicode, type PdfPage, type TextRun } from "./pageText";
export { readForm, findField, fieldLabels, formFieldsSection, ENCRYPTED, type FormField, type FormInfo, type FieldType } from "./forms";
export { fillForm, textAppearance, writeIncrementalUpdate, type FillResult, type FillValue } from "./fill";
export { fillFormTool, type FillFormArgs, type FillFormContext, type ToolResult } from "./tool";
