// The kind of a file from its name.

const DOC_EXT = new Set(["docx", "pptx", "pdf", "eml", "msg", "odt", "odp", "pages"]);
const OWN_KIND = new Set(["pptx", "pdf", "eml", "msg", "odt", "odp", "pages"]);

export type DocumentKind = "docx" | "pptx" | "pdf" | "eml" | "msg" | "odt" | "odp" | "pages";

const extOf = (path: string): string => /\.([^./\\]+)$/.exec(path.trim())?.[1]?.toLowerCase() ?? "";

export const isDocumentPath = (path: string): boolean => DOC_EXT.has(extOf(path));
export const isPdfPath = (path: string): boolean => extOf(path) === "pdf";

export function documentKindOf(path: string): DocumentKind {
  const suffix = path.includes(".") ? path.slice(path.lastIndexOf(".") + 1).trim().toLowerCase() : "";
  return (OWN_KIND.has(suffix) ? suffix : "docx") as DocumentKind;
}

export const isSlideKind = (kind: DocumentKind): boolean => kind === "pptx" || kind === "odp";
