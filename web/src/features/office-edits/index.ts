// In-place edits of existing Word and Excel files, and their preview for the approval card.
export { editOfficeFileTool, previewOfficeEdits, type OfficeEditArgs } from "./tool";
export { applyDocxOps } from "./docxOps";
export { applyXlsxOps, cellXml } from "./xlsxOps";
export { shiftFormula } from "./formulas";
