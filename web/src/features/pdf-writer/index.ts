// PDF documents typeset from Markdown, and the font metrics and string encoding they share.
export { markdownToPdf, renderFileContent, fontsFor, styledRuns, breakLines, PAGE_W, PAGE_H, type StyledRun } from "./markdownToPdf";
export { pdfStringLiteral, textWidth, winAnsiCodes, substitute, num, STANDARD_WIDTHS, type FontKey } from "./fonts";
export { loadUnicodeFonts, needsUnicodeFonts, unicodeFontSet, STANDARD_FONTS, type FontSet, type FontFileReader } from "./unicodeFonts";
export { FONT_FILES, FONT_SOURCE_DIR } from "./fontFiles";
