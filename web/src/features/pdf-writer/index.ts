// PDF documents typeset from Markdown, and the font metrics and string encoding they share.
export { markdownToPdf, renderFileContent, styledRuns, breakLines, PAGE_W, PAGE_H, type StyledRun } from "./markdownToPdf";
export { pdfStringLiteral, textWidth, winAnsiCodes, substitute, num, STANDARD_WIDTHS, type FontKey } from "./fonts";
