// The document reading entry: kinds, readers, the file-reading tool's shaping, profiles, PDF text.
export { isDocumentPath, isPdfPath, documentKindOf, isSlideKind, type DocumentKind } from "./kinds";
export { loadDocumentText, readDocumentForTool, readAttachmentMarkdown, pagedMarkdown, pdfPageCount, type ReadBytes, type ToolReading } from "./load";
export { profileDocument, DOCUMENT_PROFILE_BUDGET, type DocumentProfile } from "./profile";
export { extractPdfTextFromBytes, setPdfTextPort, pdfTextPort, backendPdfText, type PdfExtract, type PdfTextPort } from "./pdfText";
export { recognizePdf, visionReadingText, type PdfRecognition } from "./ocr";
export { estimateTokens } from "$features/data-tables";
export type { DocumentText } from "$features/office-readers";
