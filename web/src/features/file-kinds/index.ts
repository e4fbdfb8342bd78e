// File kinds from their names, text decoding and the data-profile switch: what the first view
// needs of the readers, without loading them.
export { extOf, isDataPath, isDocumentPath, isPdfPath, documentKindOf, isSlideKind, decodeText, type DocumentKind } from "./kinds";
export { dataProfileEnabled, setDataProfileEnabled, DATA_PROFILE_KEY } from "./dataProfile";
