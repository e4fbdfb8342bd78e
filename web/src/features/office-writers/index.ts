// Office documents written from Markdown.
export { parseMarkdownBlocks, parseInlineRuns, applyTitle, similarTitles, tableCells, type MdBlock, type InlineRun } from "./markdownBlocks";
export { buildDocx, docxSummary, numberingXml, STYLES } from "./docx";
export { writeDocxTool, writePptxTool, DOCX_MARKDOWN_LIMIT, PPTX_MARKDOWN_LIMIT, type WriterContext, type ToolResult } from "./tool";
export { markdownToSlides, buildPptx, type SlideModel, type SlideItem } from "./pptx";
