// Saving a conversation as the Markdown of its newest request dump.
import { homeDir, invoke } from "$lib/bridge";
import { reportErrorCheckpoint } from "$lib/diagnostics";
import { zonedParts } from "$lib/zonedTime";
import { latestDump, type DumpClientOptions } from "./client";
import { dumpToMarkdown } from "./exports";

export const noDumpText = (convId: string) =>
  `Aucun dump trouvé pour cette conversation (conv_id=${convId}). Le backend doit avoir KELVRA_DUMP_LLM_PAYLOAD=1 + ENVIRONMENT=local actifs avant l'envoi du message.`;


/** "kelvra-desktop-conv_<YYYY-MM-DD>_<HHMM>_<conv 8>_<model>.md", Paris time, the model's odd characters as "_". */
export function exportFileName(convId: string, modelId: string, at: Date = new Date()): string {
  const p = zonedParts(at, "Europe/Paris");
  const model = modelId.replace(/[^A-Za-z0-9._-]/g, "_");
  return `kelvra-desktop-conv_${p.year}-${p.month}-${p.day}_${p.hour}${p.minute}_${convId.slice(0, 8)}_${model}.md`;
}

export const HOME_EXPORT_FILE = "tcr_desktop_export.md";

/** The system line that tells where the home export went and which dump it came from. */
export const homeExportLine = (path: string, convId: string, dumpFile: string): string =>
  `📤 Export → \`${path}\` (source: **dump**) · debug: convId=${convId} | DUMP_FOUND ${dumpFile}`;

function failed(err: unknown): Error {
  const message = err instanceof Error ? err.message : String(err);
  console.warn("[chat] export failed:", message);
  reportErrorCheckpoint("export_failed", message);
  return err instanceof Error ? err : new Error(message);
}

/** The newest dump's Markdown and its file name; fails with the no-dump text. */
export async function conversationDumpMarkdown(convId: string, opts: DumpClientOptions = {}): Promise<{ markdown: string; filename: string }> {
  const latest = await latestDump(convId, opts);
  if (!latest) throw new Error(noDumpText(convId));
  return { markdown: dumpToMarkdown(latest.payload, latest.path), filename: latest.filename };
}

/** Asks where to save and writes the export; null when the dialog was cancelled. */
export async function exportConversationMarkdown(convId: string, modelId: string, opts: DumpClientOptions = {}): Promise<string | null> {
  try {
    const { markdown } = await conversationDumpMarkdown(convId, opts);
    const path = await invoke<string | null>("plugin:dialog|save", {
      options: { defaultPath: exportFileName(convId, modelId), filters: [{ name: "Markdown", extensions: ["md"] }] },
    });
    if (!path) return null;
    await invoke("plugin:fs|write_text_file", { path, contents: markdown });
    console.info(`[chat] export ok (source=dump) → ${path}`);
    return path;
  } catch (err) {
    throw failed(err);
  }
}

/** Writes the export to the home folder's fixed file, without a dialog; answers the line to show. */
export async function exportConversationToHome(convId: string, opts: DumpClientOptions = {}): Promise<string> {
  try {
    const { markdown, filename } = await conversationDumpMarkdown(convId, opts);
    const path = `${(await homeDir()).replace(/\/+$/, "")}/${HOME_EXPORT_FILE}`;
    await invoke("plugin:fs|write_text_file", { path, contents: markdown });
    console.info(`[chat] export ok (source=dump) → ${path}`);
    return homeExportLine(path, convId, filename);
  } catch (err) {
    throw failed(err);
  }
}
