// Office documents written from Markdown.
export { parseMarkdownBlocks, parseInlineRuns, applyTitle, similarTitles, tableCells, type MdBlock, type InlineRun } from "./markdownBlocks";
export { buildDocx, docxSummary, numberingXml, STYLES } from "./docx";
export { writeDocxTool, DOCX_MARKDOWN_LIMIT, type WriterContext, type ToolResult } from "./tool";
