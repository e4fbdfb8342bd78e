// Project files named with "@" in a sent text, read and attached to the turn in tagged blocks,
// cut head and tail when large so both ends stay visible.
import { invoke } from "$lib/bridge";

export type MentionStatus = "ok" | "truncated" | "binary" | "not_found" | "read_error" | "out_of_project";

export interface ResolvedMention {
  rawToken: string;
  pathRel: string;
  pathAbs: string;
  kind: "file" | "folder" | "unknown";
  content: string;
  ok: boolean;
  status: MentionStatus;
  bytesOriginal: number;
  bytesIncluded: number;
}

/** How mentions reach the files; the default goes through the back end's scoped commands. */
export interface MentionFileAccess {
  exists(projectPath: string, path: string): Promise<boolean>;
  readBytes(projectPath: string, path: string): Promise<Uint8Array>;
  /** Up to `length` bytes from `offset` and the file's size: how a file too large to read whole is cut. */
  readRange(projectPath: string, path: string, offset: number, length: number): Promise<{ size: number; bytes: Uint8Array }>;
  pdfText(path: string): Promise<string>;
}

const errText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

/** The size a scoped read refused as too large to read whole ({kind: "too_large"}, as a record or its JSON text), else null. */
export function tooLargeSize(err: unknown): number | null {
  let record: unknown = err;
  const text = err instanceof Error ? err.message : typeof err === "string" ? err : null;
  if (text !== null) {
    try {
      record = JSON.parse(text);
    } catch {
      return null;
    }
  }
  if (!record || typeof record !== "object") return null;
  const { kind, size_bytes } = record as { kind?: unknown; size_bytes?: unknown };
  return kind === "too_large" && Number.isFinite(Number(size_bytes)) ? Number(size_bytes) : null;
}

function fromBase64(data: string): Uint8Array {
  const raw = atob(data);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

export const backendFileAccess: MentionFileAccess = {
  exists: async (projectPath, path) => (await invoke<boolean>("exists_scoped", { projectPath: projectPath || null, targetPath: path })) === true,
  readBytes: async (projectPath, path) => fromBase64(await invoke<string>("read_file_scoped_b64", { projectPath: projectPath || null, targetPath: path })),
  readRange: async (projectPath, path, offset, length) => {
    const slice = await invoke<{ size_bytes: number; data: string }>("read_file_scoped_range_b64", { projectPath: projectPath || null, targetPath: path, offset, length });
    return { size: Number(slice.size_bytes), bytes: fromBase64(slice.data) };
  },
  pdfText: async (path) => (await invoke<{ text?: string }>("pdf_extract_text", { path }))?.text ?? "",
};

export const WHOLE_FILE_BYTES = 51_200;
export const HEAD_TAIL_BYTES = 25_600;
const PDF_MAX_CHARS = 51_200;
const BINARY_PROBE_BYTES = 4_096;

const BINARY_EXT = new Set(
  "png jpg jpeg gif webp bmp ico tiff zip tar gz bz2 xz 7z rar exe dll so dylib a o class mp3 mp4 wav ogg flac mov avi mkv webm ttf otf woff woff2 eot sqlite db bin".split(" "),
);
const extOf = (path: string): string => /\.([^./\\]+)$/.exec(path)?.[1]?.toLowerCase() ?? "";

export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} o`;
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

export const frenchNumber = (n: number): string => n.toLocaleString("fr-FR");

/** A zero byte, or more than 30 % control bytes (tab, line feeds and carriage return excepted). */
export function looksBinary(bytes: Uint8Array): boolean {
  const probe = bytes.subarray(0, BINARY_PROBE_BYTES);
  if (!probe.length) return false;
  let control = 0;
  for (const b of probe) {
    if (b === 0) return true;
    if (b < 9 || (b >= 14 && b <= 31)) control++;
  }
  return control / probe.length > 0.3;
}

const SPACE = String.raw`(?:^|(?<=\s))`;
const QUOTED = new RegExp(`${SPACE}@"([^"\\n]*)"`, "g");
const PLAIN = new RegExp(`${SPACE}@([\\p{L}\\p{N}_](?:[\\p{L}\\p{N}_./-]*?[\\p{L}\\p{N}_/])?)(?=\\s|$|[,;:!?)]|\\.(?!\\w))`, "gu");

/** The mentioned paths in order of appearance, each once. */
export function mentionTokens(text: string): string[] {
  const found: Array<{ at: number; token: string }> = [];
  const blanked = text.replace(QUOTED, (whole, path: string, at: number) => {
    const token = path.trim();
    if (token) found.push({ at, token });
    return " ".repeat(whole.length);
  });
  for (const m of blanked.matchAll(PLAIN)) found.push({ at: m.index ?? 0, token: m[1]! });
  found.sort((a, b) => a.at - b.at);
  return [...new Set(found.map((f) => f.token))];
}

const decode = (bytes: Uint8Array) => new TextDecoder("utf-8").decode(bytes);

export async function resolveMention(token: string, projectPath: string, fs: MentionFileAccess = backendFileAccess): Promise<ResolvedMention> {
  const base = { rawToken: token, pathRel: token, pathAbs: "", kind: "unknown" as ResolvedMention["kind"], bytesOriginal: 0, bytesIncluded: 0 };
  const failed = (status: MentionStatus, content: string, extra: Partial<ResolvedMention> = {}): ResolvedMention => ({
    ...base,
    ...extra,
    content,
    ok: false,
    status,
  });
  if (token.includes("..") || token.startsWith("/")) return failed("out_of_project", '[mention rejetée : path absolu ou ".." non autorisé]');
  const rel = token.replace(/\/+$/, "");
  const abs = `${projectPath.replace(/[\\/]+$/, "")}/${rel}`;
  Object.assign(base, { pathRel: rel, pathAbs: abs });

  try {
    if (!(await fs.exists(projectPath, abs))) return failed("not_found", `[fichier introuvable : ${rel}]`);
  } catch (err) {
    return failed("read_error", `[erreur stat : ${errText(err)}]`);
  }

  if (extOf(rel) === "pdf") {
    let text: string;
    try {
      text = await fs.pdfText(abs);
    } catch (err) {
      return failed("binary", `[PDF non lisible : ${errText(err)}]`, { kind: "file" });
    }
    const chars = text.length;
    const cut = chars > PDF_MAX_CHARS;
    const body = cut ? `${text.slice(0, HEAD_TAIL_BYTES)}\n\n[... PDF tronqué · ${frenchNumber(chars)} caractères au total ...]` : text;
    return {
      ...base,
      kind: "file",
      content: `[PDF · texte extrait · ${frenchNumber(chars)} caractères]\n${body}`,
      ok: true,
      status: cut ? "truncated" : "ok",
      bytesOriginal: chars,
      bytesIncluded: cut ? HEAD_TAIL_BYTES : chars,
    };
  }

  let head: Uint8Array;
  let tail: Uint8Array | null = null;
  let total: number;
  try {
    head = await fs.readBytes(projectPath, abs);
    total = head.length;
  } catch (err) {
    const message = errText(err);
    if (/is a directory|EISDIR|directory/.test(message))
      return { ...base, kind: "folder", content: `[folder référencé : ${rel}/ — liste de fichiers non incluse en V1]`, ok: true, status: "ok" };
    const size = tooLargeSize(err);
    if (size === null) return failed("read_error", `[erreur lecture : ${message}]`, { kind: "file" });
    // Too large to read whole: only the two ends are fetched.
    try {
      const first = await fs.readRange(projectPath, abs, 0, Math.max(HEAD_TAIL_BYTES, BINARY_PROBE_BYTES));
      total = Math.max(first.size, size);
      head = first.bytes;
      tail = (await fs.readRange(projectPath, abs, Math.max(0, total - HEAD_TAIL_BYTES), HEAD_TAIL_BYTES)).bytes;
    } catch (second) {
      return failed("read_error", `[erreur lecture : ${errText(second)}]`, { kind: "file" });
    }
  }
  if (BINARY_EXT.has(extOf(rel)) || looksBinary(head))
    return failed("binary", `[fichier binaire ignoré : ${rel} · ${sizeText(total)}]`, { kind: "file", bytesOriginal: total });
  if (total <= WHOLE_FILE_BYTES)
    return { ...base, kind: "file", content: decode(head), ok: true, status: "ok", bytesOriginal: total, bytesIncluded: total };
  const omitted = total - 2 * HEAD_TAIL_BYTES;
  const content =
    decode(head.subarray(0, HEAD_TAIL_BYTES)) +
    `\n\n[... ${omitted} octets omis · ~${sizeText(omitted)} · fichier total : ${sizeText(total)} ...]\n\n` +
    decode(tail ?? head.subarray(total - HEAD_TAIL_BYTES));
  return { ...base, kind: "file", content, ok: true, status: "truncated", bytesOriginal: total, bytesIncluded: WHOLE_FILE_BYTES };
}

const attr = (v: string) => v.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

export function mentionBlock(m: ResolvedMention): string {
  if (m.kind === "folder") return `<mentioned_folder path="${attr(m.pathRel)}">${m.content}</mentioned_folder>`;
  let attrs = `path="${attr(m.pathRel)}"`;
  if (m.status === "truncated") attrs += ` truncated="true" bytes_total="${m.bytesOriginal}"`;
  if (!m.ok) attrs += ` error="${attr(m.status)}"`;
  return `<mentioned_file ${attrs}>${m.content}</mentioned_file>`;
}

const plural = (n: number) => (n > 1 ? "s" : "");

export function mentionNotice(resolved: readonly ResolvedMention[]): string | null {
  const total = resolved.length;
  if (!total) return null;
  const ok = resolved.filter((m) => m.ok).length;
  const included = resolved.reduce((sum, m) => sum + m.bytesIncluded, 0);
  const truncated = resolved.filter((m) => m.status === "truncated").length;
  const failed = total - ok;
  let notice = `📎 ${ok}/${total} mention${plural(total)} injectée${plural(total)} (${Math.round(included / 1024)} KB)`;
  if (truncated) notice += ` · ${truncated} tronqué${plural(truncated)}`;
  if (failed) notice += ` · ${failed} ignoré${plural(failed)}`;
  if (total > 5 || included > 200 * 1024) notice += " · ⚠️ contexte dense — risque coût/latence";
  return notice;
}

export interface MentionResolution {
  mentionedBlocks: string;
  resolved: ResolvedMention[];
  notification: string | null;
}

/** Files are read one after the other, in the order they are named. */
export async function resolveMentions(text: string, projectPath: string, fs: MentionFileAccess = backendFileAccess): Promise<MentionResolution> {
  const tokens = projectPath ? mentionTokens(text) : [];
  const resolved: ResolvedMention[] = [];
  for (const token of tokens) resolved.push(await resolveMention(token, projectPath, fs));
  const blocks = resolved.map(mentionBlock);
  return { mentionedBlocks: blocks.length ? `${blocks.join("\n\n")}\n\n` : "", resolved, notification: mentionNotice(resolved) };
}
