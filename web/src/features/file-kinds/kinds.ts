// What a file is from its name, for the views that decide before any reader is loaded.

/** The lower-case extension of a path, "" without one. */
export const extOf = (path: string): string => /\.([^./\\]+)$/.exec(path.trim())?.[1]?.toLowerCase() ?? "";

const DATA_EXT = new Set(["csv", "tsv", "xlsx", "ods", "numbers", "sqlite", "sqlite3", "db", "parquet"]);
const DOC_EXT = new Set(["docx", "pptx", "pdf", "eml", "msg", "odt", "odp", "pages"]);
const OWN_KIND = new Set(["pptx", "pdf", "eml", "msg", "odt", "odp", "pages"]);

export type DocumentKind = "docx" | "pptx" | "pdf" | "eml" | "msg" | "odt" | "odp" | "pages";

export const isDataPath = (path: string): boolean => DATA_EXT.has(extOf(path));
export const isDocumentPath = (path: string): boolean => DOC_EXT.has(extOf(path));
export const isPdfPath = (path: string): boolean => extOf(path) === "pdf";

export function documentKindOf(path: string): DocumentKind {
  const suffix = path.includes(".") ? path.slice(path.lastIndexOf(".") + 1).trim().toLowerCase() : "";
  return (OWN_KIND.has(suffix) ? suffix : "docx") as DocumentKind;
}

export const isSlideKind = (kind: DocumentKind): boolean => kind === "pptx" || kind === "odp";

/**
 * UTF-16 when the text opens with its byte-order mark (a spreadsheet's "Unicode" export), else
 * UTF-8 when valid, else windows-1252 (which accepts every byte); the mark removed.
 */
export function decodeText(bytes: Uint8Array): string {
  if (bytes.length >= 2 && bytes[0] === 0xff && bytes[1] === 0xfe) return new TextDecoder("utf-16le").decode(bytes.subarray(2));
  if (bytes.length >= 2 && bytes[0] === 0xfe && bytes[1] === 0xff) return new TextDecoder("utf-16be").decode(bytes.subarray(2));
  let text: string;
  try {
    text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    text = new TextDecoder("windows-1252").decode(bytes);
  }
  return text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
}
