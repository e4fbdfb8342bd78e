// The vision reading of a PDF through the maker's recognition route.
import { bearerAllowed, chatApiBase, DESKTOP_VERSION } from "$features/chat";
import { toBase64 } from "$features/containers";
import type { ReadBytes } from "./load";

export interface PdfRecognition {
  markdown: string;
  pages: number;
  cost_usd: number;
}

export async function recognizePdf(
  path: string,
  apiKey: string,
  fileName: string,
  readBytes: ReadBytes,
  base: string = chatApiBase,
  fetchFn: typeof fetch = fetch,
): Promise<PdfRecognition> {
  const url = `${base.replace(/\/+$/, "")}/ai/ocr`;
  if (!bearerAllowed(url)) throw new Error("adresse de l'API refusée pour la clé (https requis)");
  const bytes = await readBytes(path);
  const res = await fetchFn(url, {
    method: "POST",
    headers: { "Content-Type": "application/json", Authorization: `Bearer ${apiKey}`, "X-API-Key": apiKey },
    body: JSON.stringify({ pdf_base64: toBase64(bytes), filename: fileName, client_version: DESKTOP_VERSION }),
  });
  let body: unknown = null;
  try {
    body = await res.json();
  } catch {
    body = null;
  }
  const rec = (body ?? {}) as Record<string, unknown>;
  if (!res.ok) {
    const detail = rec.detail;
    throw new Error(detail === undefined || detail === null ? `HTTP ${res.status}` : typeof detail === "string" ? detail : JSON.stringify(detail));
  }
  return {
    markdown: typeof rec.markdown === "string" ? rec.markdown : "",
    pages: typeof rec.pages === "number" ? rec.pages : 0,
    cost_usd: typeof rec.cost_usd === "number" ? rec.cost_usd : 0,
  };
}

/** What the file-reading tool answers for a vision reading of a PDF. */
export async function visionReadingText(path: string, name: string, apiKey: string | null, readBytes: ReadBytes, base?: string): Promise<{ output: string; isError: boolean }> {
  if (!apiKey)
    return { output: `[PDF vision · ${name}] lecture OCR indisponible : clé API absente.\nLe texte brut reste lisible via read_file({path}) sans vision.`, isError: true };
  try {
    const r = await recognizePdf(path, apiKey, name, readBytes, base);
    return { output: `[read_file · PDF ${name} · lecture vision OCR Mistral · ${r.pages} page(s)]\n\n${r.markdown}`, isError: false };
  } catch (err) {
    const m = err instanceof Error ? err.message : String(err);
    return { output: `[PDF vision · ${name}] OCR Mistral indisponible : ${m}.\nReplie-toi sur l'extraction texte : read_file({path}) sans vision.`, isError: true };
  }
}
