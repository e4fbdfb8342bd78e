// The image guard: an image a tool shows the model is checked by its bytes (a text saved as
// .png, a truncated capture), shrunk to the token budget when it can be, and recorded as seen.
import { redactText } from "$lib/diagnostics";
import { failure, type ToolOutcome } from "../types";
import { base64ToBytes, bytesToBase64 } from "$features/project-context";
import { recordImageSeen } from "./imageProofs";

export const READ_IMAGE_TOKEN_LIMIT = 60_000;
const LADDER: ReadonlyArray<[number, number]> = [[2048, 0.88], [1792, 0.84], [1568, 0.8], [1280, 0.76], [1024, 0.72], [768, 0.68]];

const startsWith = (b: Uint8Array, sig: readonly number[], at = 0) => sig.every((v, i) => b[at + i] === v);
const ascii = (s: string) => [...s].map((c) => c.charCodeAt(0));

export function detectImageType(bytes: Uint8Array): string | null {
  if (startsWith(bytes, [137, 80, 78, 71, 13, 10, 26, 10])) return "image/png";
  if (startsWith(bytes, [255, 216, 255])) return "image/jpeg";
  if (startsWith(bytes, ascii("GIF87a")) || startsWith(bytes, ascii("GIF89a"))) return "image/gif";
  if (startsWith(bytes, ascii("RIFF")) && startsWith(bytes, ascii("WEBP"), 8)) return "image/webp";
  return null;
}

function indexOfSeq(bytes: Uint8Array, seq: readonly number[], from: number): number {
  for (let i = from; i + seq.length <= bytes.length; i++) if (startsWith(bytes, seq, i)) return i;
  return -1;
}

export function imageLooksTruncated(mediaType: string, bytes: Uint8Array): boolean {
  if (mediaType === "image/png") return indexOfSeq(bytes, ascii("IEND"), 8) < 0;
  if (mediaType === "image/jpeg") return indexOfSeq(bytes, [255, 217], 2) < 0;
  if (mediaType === "image/gif") return indexOfSeq(bytes, [59], 6) < 0;
  if (mediaType === "image/webp") {
    if (bytes.length < 8) return true;
    const size = (bytes[4]! | (bytes[5]! << 8) | (bytes[6]! << 16) | (bytes[7]! << 24)) >>> 0;
    return bytes.length < size + 8;
  }
  return false;
}

export type ImageCheck = { ok: true; mediaType: string } | { ok: false; reason: string };

export function validateImageBytes(bytes: Uint8Array): ImageCheck {
  if (!bytes.length) return { ok: false, reason: "fichier vide (0 octet)" };
  const type = detectImageType(bytes);
  if (!type) {
    const start = redactText(new TextDecoder("utf-8", { fatal: false }).decode(bytes.slice(0, 60)).replace(/\s+/g, " ").trim());
    return { ok: false, reason: `contenu non reconnu comme PNG/JPEG/GIF/WebP (${bytes.length} octets, début : « ${start} »)` };
  }
  if (imageLooksTruncated(type, bytes)) return { ok: false, reason: `${type} tronqué (${bytes.length} octets, marqueur de fin absent)` };
  return { ok: true, mediaType: type };
}

export { bytesToBase64, base64ToBytes };

export const estimateImageTokens = (base64: string): number => Math.ceil(base64.length / 3);
export const formatTokenEstimate = (n: number): string => (n >= 1000 ? `${Math.round(n / 1000)}k tokens estimés` : `${n} tokens estimés`);

export interface Downscaled {
  data: string;
  media_type: "image/jpeg";
  estimatedTokens: number;
  width: number;
  height: number;
  originalWidth: number;
  originalHeight: number;
}

/** The first rung of the JPEG ladder that fits the budget; null without a decoder or canvas. */
export async function downscaleImageToBudget(bytes: Uint8Array, mediaType: string, budget = READ_IMAGE_TOKEN_LIMIT): Promise<Downscaled | null> {
  if (typeof createImageBitmap !== "function" || typeof OffscreenCanvas !== "function") return null;
  const bitmap = await createImageBitmap(new Blob([bytes as BlobPart], { type: mediaType }));
  const { width: w0, height: h0 } = bitmap;
  if (!w0 || !h0) return null;
  for (const [edge, quality] of LADDER) {
    const scale = Math.min(1, edge / Math.max(w0, h0));
    const width = Math.max(1, Math.round(w0 * scale));
    const height = Math.max(1, Math.round(h0 * scale));
    const canvas = new OffscreenCanvas(width, height);
    const ctx = canvas.getContext("2d");
    if (!ctx) continue;
    ctx.drawImage(bitmap, 0, 0, width, height);
    let blob: Blob;
    try {
      blob = await canvas.convertToBlob({ type: "image/jpeg", quality });
    } catch {
      continue;
    }
    const data = bytesToBase64(new Uint8Array(await blob.arrayBuffer()));
    const estimatedTokens = estimateImageTokens(data);
    if (estimatedTokens <= budget) return { data, media_type: "image/jpeg", estimatedTokens, width, height, originalWidth: w0, originalHeight: h0 };
  }
  return null;
}

async function sha256OfBytes(bytes: Uint8Array): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", bytes as BufferSource);
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
}

// The images read per conversation: digest → time read, in memory and mirrored in local storage
// so a proof survives a reload. A proof counts for 900 s; an older entry is dropped when met.
export async function attachImageForModel(
  bytes: Uint8Array,
  declaredType: string,
  name: string,
  convId: string | null,
  allowOversize: boolean,
  source: "read_image" | "self_screenshot",
): Promise<ToolOutcome> {
  const check = validateImageBytes(bytes);
  if (!check.ok)
    return failure(
      `[${source} · ${name}] image non envoyée au modèle : ${check.reason}.\nVérifie que le fichier est bien une image complète (capture terminée, pas un message d'erreur enregistré en .png), puis relance.`,
    );
  let data = bytesToBase64(bytes);
  let mediaType = check.mediaType;
  let estimate = estimateImageTokens(data);
  const notes: string[] = [];
  if (mediaType !== declaredType) notes.push(`[Type réel ${mediaType} (extension : ${declaredType})]`, "");
  if (!allowOversize && estimate > READ_IMAGE_TOKEN_LIMIT) {
    try {
      const small = await downscaleImageToBudget(bytes, mediaType);
      if (small) {
        data = small.data;
        mediaType = small.media_type;
        estimate = small.estimatedTokens;
        notes.push(`[Image réduite automatiquement : ${small.originalWidth}×${small.originalHeight} → ${small.width}×${small.height}, ${formatTokenEstimate(estimate)}]`, "");
      }
    } catch (err) {
      console.warn("[readImageGuard] downscale failed", err instanceof Error ? err.message : String(err));
    }
  }
  if (!allowOversize && estimate > READ_IMAGE_TOKEN_LIMIT)
    return {
      output: [
        `[Image · ${name}] analyse visuelle automatique refusée : image trop lourde pour read_image (${formatTokenEstimate(estimate)}, limite ${formatTokenEstimate(READ_IMAGE_TOKEN_LIMIT)}), même après tentative de réduction automatique.`,
        "Je n'ai pas envoyé l'image au backend vision pour éviter une requête massive et une explosion de contexte.",
        "Action recommandée : demande à l'utilisateur de fournir une version réduite/crop/zoom, ou compresse l'image avant de relancer read_image.",
        "Bypass exceptionnel : relancer avec allow_oversize_image:true uniquement sur demande explicite de l'utilisateur, en acceptant le risque de requête massive/coût élevé/contexte saturé.",
      ].join("\n"),
      isError: false,
    };
  const digest = await sha256OfBytes(bytes);
  recordImageSeen(convId, digest);
  return {
    output: [
      `[${source} · ${name}] image locale attachée au prochain appel LLM via le canal multimodal du chat.`,
      `sha256: ${digest}`,
      ...notes,
      "Le modèle courant reçoit l'image elle-même, pas une description produite par un fallback séparé.",
    ].join("\n"),
    isError: false,
    images: [{ data, media_type: mediaType, name }],
  };
}

/** `self_screenshot`: the application's own window through the image guard. */
export async function captureSelfScreenshot(convId: string | null, capture: () => Promise<unknown>): Promise<ToolOutcome> {
  try {
    const shot = (await capture()) as { image_b64?: string; capture_via?: string; window_id?: unknown; bytes?: unknown } | null;
    if (!shot || typeof shot.image_b64 !== "string") throw new Error("capture vide");
    const bytes = base64ToBytes(shot.image_b64);
    const out = await attachImageForModel(bytes, "image/png", `self-screenshot-${Date.now()}.png`, convId, false, "self_screenshot");
    const line = `[self_screenshot] Capture de l'application réussie · voie=${shot.capture_via ?? "?"} · window_id=${String(shot.window_id ?? "?")} · bytes=${String(shot.bytes ?? bytes.length)}`;
    return { ...out, output: `${line}\n${out.output}` };
  } catch (err) {
    return failure(`self_screenshot échoué : ${err instanceof Error ? err.message : String(err)}`);
  }
}
