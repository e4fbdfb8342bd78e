// The kind of a file from its name.
export { isDocumentPath, isPdfPath, documentKindOf, isSlideKind, type DocumentKind } from "$features/file-kinds";
