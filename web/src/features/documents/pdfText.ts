// PDF text through the back end's extraction commands.
import { invoke } from "$lib/bridge";

export interface PdfExtract {
  text: string;
  pages?: string[];
  unreadable_pages?: number[];
}

export type PdfTextPort = {
  fromPath(path: string): Promise<PdfExtract>;
  fromBytes(bytes: Uint8Array): Promise<PdfExtract>;
};

export const backendPdfText: PdfTextPort = {
  fromPath: (path) => invoke<PdfExtract>("pdf_extract_text", { path }),
  fromBytes: (bytes) => invoke<PdfExtract>("pdf_extract_text_bytes", bytes),
};

let port: PdfTextPort = backendPdfText;

/** Tests aim the extraction at a port of their own. */
export function setPdfTextPort(next: PdfTextPort | null): void {
  port = next ?? backendPdfText;
}

export const pdfTextPort = (): PdfTextPort => port;

/**
 * Text of a PDF held in memory. The command always exists in this build; were it missing, the
 * bytes would need a private temporary file, which the page cannot make safely, so the
 * absence is reported instead of writing into a shared folder.
 */
export async function extractPdfTextFromBytes(bytes: Uint8Array): Promise<string> {
  try {
    return (await port.fromBytes(bytes)).text ?? "";
  } catch (err) {
    const message = err instanceof Error ? err.message : String(err);
    if (/not found|unknown command/i.test(message)) throw new Error("pdf_extract_text_bytes absent de ce binaire");
    throw err;
  }
}
