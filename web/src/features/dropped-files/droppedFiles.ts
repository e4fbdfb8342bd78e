// Files dropped on the composer or mentioned by path, read before the message is sent into
// blocks for the model, chips and one notice for the user.
import { invoke } from "$lib/bridge";
// The readers load at the first dropped document or data file.
import { dataProfileEnabled, decodeText, isDataPath, isDocumentPath, isPdfPath } from "$features/file-kinds";
const dataReaders = () => import("$features/data-tables");
const documentReaders = () => import("$features/documents");
const formReader = () => import("$features/pdf-forms");
import { readBytes, type ConsentContext } from "$features/project-context";
import type { DataFileBytes } from "$features/data-tables";
import { registerDroppedFile } from "$features/agent-guards";
import { ensureWorkMode } from "$features/write-guards";
import { isCalendarFile, renderCalendarFile } from "./calendar";

export interface AttachedDoc {
  name: string;
  path: string;
  text: string;
  chars: number;
  error?: string;
  doc?: { tokens: number; words: number; pages?: number; slides?: number; skipped?: string };
  data?: { tokens: number; rows: number; columns: number; tables: number };
}

export interface AttachedChip {
  name: string;
  path: string;
  label: string;
  state?: "error" | "unread";
}

/** What reading dropped files stands on; every piece has the back end's default. */
export interface DroppedFilesDeps {
  readBytes(path: string): Promise<Uint8Array>;
  /** A data file by range, the head its profile needs; by default read whole through `readBytes`. */
  readData?(path: string): Promise<DataFileBytes>;
  registerAttachedPath?(convId: string, path: string): Promise<void> | void;
  profilingEnabled(): boolean;
}

const fromBase64 = (b64: string): Uint8Array => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));

/** The conversation's file tools may read the file; a document gets its work mode (in place or a copy). */
export async function registerAttachedPath(convId: string, path: string, projectPath = ""): Promise<void> {
  registerDroppedFile(convId, path);
  if (!isDocumentPath(path) && !isDataPath(path)) return;
  try {
    await ensureWorkMode(path, projectPath);
  } catch (err) {
    console.warn("[dropped-files] work mode not set:", path, err);
  }
}

/** With a consent context, a file outside the granted folders is asked to the user, as a drop hands it over. */
export const backendDropDeps = (projectPath = "", consent?: ConsentContext): DroppedFilesDeps => ({
  registerAttachedPath: (convId, path) => registerAttachedPath(convId, path, projectPath),
  readBytes: consent
    ? (path) => readBytes(projectPath, path, consent)
    : async (path) => fromBase64(await invoke<string>("read_file_scoped_b64", { projectPath: projectPath || "", targetPath: path })),
  readData: async (path) => (await dataReaders()).readDataFile(projectPath, path, "profile", consent),
  profilingEnabled: dataProfileEnabled,
});

const wholeFile = (bytes: Uint8Array): DataFileBytes => ({ bytes, size: bytes.length, sidecars: {} });
const errText = (err: unknown): string => (err instanceof Error ? err.message : String(err));
const nameOf = (path: string): string => path.split(/[\\/]/).filter(Boolean).at(-1) ?? path;

export async function readDroppedFiles(paths: readonly string[], convId: string | null, force = false, deps: DroppedFilesDeps = backendDropDeps()): Promise<AttachedDoc[]> {
  if (convId && deps.registerAttachedPath) for (const p of paths) await deps.registerAttachedPath(convId, p);
  const profiling = force || deps.profilingEnabled();
  const docs = paths.filter(isDocumentPath);
  const data = paths.filter(isDataPath);
  const out: AttachedDoc[] = [];
  const base = (path: string) => ({ name: nameOf(path), path });
  if (!profiling)
    for (const path of [...docs.filter((p) => !isPdfPath(p)), ...data]) out.push({ ...base(path), text: "", chars: 0, doc: { tokens: 0, words: 0, skipped: path } });
  if (profiling)
    for (const path of docs) {
      try {
        const p = await (await documentReaders()).profileDocument(path, nameOf(path), deps.readBytes);
        const doc: AttachedDoc["doc"] = { tokens: p.tokens, words: p.words };
        if (p.pages !== undefined) doc.pages = p.pages;
        if (p.slides !== undefined) doc.slides = p.slides;
        out.push({ ...base(path), text: p.text, chars: p.text.length, doc });
      } catch (err) {
        out.push({ ...base(path), text: "", chars: 0, error: errText(err), doc: { tokens: 0, words: 0 } });
      }
    }
  if (!profiling)
    for (const path of docs.filter(isPdfPath)) {
      try {
        const text = (await (await documentReaders()).pdfTextPort().fromPath(path)).text ?? "";
        let fields = "";
        try {
          fields = await (await formReader()).formFieldsSection(await deps.readBytes(path));
        } catch {
          fields = "";
        }
        const joined = fields ? `${text}\n\n${fields}` : text;
        out.push({ ...base(path), text: joined, chars: fields ? joined.length : text.length });
      } catch (err) {
        out.push({ ...base(path), text: "", chars: 0, error: errText(err) });
      }
    }
  for (const path of paths.filter(isCalendarFile)) {
    try {
      const text = await renderCalendarFile(decodeText(await deps.readBytes(path)), nameOf(path));
      out.push({ ...base(path), text, chars: text.length });
    } catch (err) {
      out.push({ ...base(path), text: "", chars: 0, error: errText(err) });
    }
  }
  if (profiling)
    for (const path of data) {
      try {
        const readers = await dataReaders();
        const file = deps.readData ? await deps.readData(path) : wholeFile(await deps.readBytes(path));
        const p = await readers.profileDataFileOffThread(path, file.bytes, { sidecars: file.sidecars, fileSize: file.size });
        out.push({ ...base(path), text: p.text, chars: p.text.length, data: { tokens: p.tokens, rows: p.rows, columns: p.columns, tables: p.tables } });
      } catch (err) {
        out.push({ ...base(path), text: "", chars: 0, error: errText(err), data: { tokens: 0, rows: 0, columns: 0, tables: 0 } });
      }
    }
  return out;
}

/** Reads the paths for the tab, then adds them to its attached documents. A drop is not kept as a
 * project mention: the @ list comes whole from `list_project_files`, and nothing would read it. */
export async function attachDroppedFiles(
  store: { convId: string; projectPath: string; attachedDocs: unknown[] },
  paths: readonly string[],
  deps: DroppedFilesDeps = backendDropDeps(store.projectPath, { convId: store.convId || null }),
): Promise<AttachedDoc[]> {
  const read = await readDroppedFiles(paths, store.convId || null, false, deps);
  store.attachedDocs = [...store.attachedDocs, ...read];
  return read;
}

type Kind = "data" | "document" | "calendar" | "pdf";

const kindOf = (d: AttachedDoc): Kind => (d.data ? "data" : d.doc ? "document" : isCalendarFile(d.path) ? "calendar" : "pdf");
const unread = (d: AttachedDoc) => !!d.doc?.skipped;

export function attachedLabel(d: AttachedDoc): string {
  if (d.error) return "⚠ non lisible";
  if (unread(d)) return "non lu";
  if (d.data) {
    const size = d.data.tables === 1 ? `${d.data.rows} × ${d.data.columns}` : `${d.data.tables} tables · ${d.data.rows.toLocaleString("fr-FR")} lignes`;
    return `${size} · ~${d.data.tokens} tok`;
  }
  if (d.doc) {
    const pages = d.doc.slides !== undefined ? `${d.doc.slides} diapos · ` : d.doc.pages !== undefined ? `${d.doc.pages} p. · ` : "";
    return `${pages}${d.doc.words} mots · ~${d.doc.tokens} tok`;
  }
  return `${d.chars} car.`;
}

const PDF_SCANNED_HINT = "PDF scanné : lire ce même chemin avec read_file({path, vision:true}) (OCR Mistral).";

function blockOf(d: AttachedDoc): string {
  const path = JSON.stringify(d.path);
  if (d.error) {
    const hint = isPdfPath(d.path) && d.error.includes("PDFX-003") ? `\n${PDF_SCANNED_HINT}` : "";
    return `<mentioned_file path=${path} read="error">\n${d.error}${hint}\n</mentioned_file>`;
  }
  if (unread(d))
    return `<dropped_file path=${path} read="no">\nProfilage des fichiers déposés désactivé : contenu non chargé. Lisible par read_file({path}) si on te le demande.\n</dropped_file>`;
  if (kindOf(d) !== "pdf") return d.text;
  return `<mentioned_file path=${path} source="drop-pdf">\n${d.text}\n</mentioned_file>`;
}

export interface AttachedSummary {
  blocks: string;
  notice: string | null;
  placeholder: string;
  files: AttachedChip[];
}

export function summarizeAttachedDocs(docs: readonly AttachedDoc[]): AttachedSummary {
  if (!docs.length) return { blocks: "", notice: null, placeholder: "", files: [] };
  const kinds = docs.map(kindOf);
  const kind = docs.every(unread)
    ? "Fichier déposé non lu"
    : kinds.every((k) => k === "calendar")
      ? "Agenda attaché"
      : kinds.every((k) => k === "pdf")
        ? "PDF attaché"
        : kinds.every((k) => k === "data")
          ? "Données attachées"
          : kinds.every((k) => k === "document")
            ? "Document attaché"
            : "Fichier attaché";
  const items = docs.map((d, i) => {
    if (d.error) return `⚠ ${d.name} (non lisible)`;
    if (unread(d)) return `▤ ${d.name} (non lu)`;
    const label = attachedLabel(d);
    const k = kinds[i];
    if (k === "data") return `▦ ${d.name} (profil ${label})`;
    if (k === "document") return `▤ ${d.name} (profil ${label})`;
    if (k === "calendar") return `▣ ${d.name} (profil ${label})`;
    return `▤ ${d.name} (${label})`;
  });
  const files = docs.map((d): AttachedChip => {
    const chip: AttachedChip = { name: d.name, path: d.path, label: attachedLabel(d) };
    if (d.error) chip.state = "error";
    else if (unread(d)) chip.state = "unread";
    return chip;
  });
  return {
    blocks: docs.map(blockOf).join("\n"),
    notice: `${kind} : ${items.join(" · ")}`,
    placeholder: docs.every((d) => d.error) ? `[${kind} — non lisible]` : `[${kind} — voir le contenu ci-dessus]`,
    files,
  };
}
