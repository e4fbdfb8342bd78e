// The inspector's loading and exports, without a DOM: every dump of a conversation read once (a
// failed file kept as failed and skipped), and the export files written to the downloads folder.
import { invoke } from "$lib/bridge";
import { downloadDir } from "$shell/path";
import { DumpServiceError, listDumps, readDump, type DumpClientOptions, type DumpRecord } from "./client";
import { providerCallsExport } from "./exports";

export interface LoadedDump {
  filename: string;
  payload: DumpRecord | null;
}

export async function loadConversationDumps(convId: string, opts: DumpClientOptions = {}): Promise<LoadedDump[]> {
  const list = (await listDumps(convId, opts)).map((d) => d.filename).sort();
  const out: LoadedDump[] = [];
  for (const filename of list) {
    try {
      out.push({ filename, payload: await readDump(filename, opts) });
    } catch (err) {
      console.warn(`[inspector] dump ${filename} illisible:`, err instanceof Error ? err.message : err);
      out.push({ filename, payload: null });
    }
  }
  return out;
}

export const readable = (dumps: readonly LoadedDump[]) =>
  dumps.filter((d): d is { filename: string; payload: DumpRecord } => d.payload !== null);

/** "<prefix><conv 8>-<UTC ISO to the second, ':' and '.' as '-'><ext>". */
export function exportName(prefix: "provider-calls-" | "dump-", convId: string, ext: ".json" | ".md", at: Date = new Date()): string {
  const stamp = at.toISOString().slice(0, 19).replace(/[:.]/g, "-");
  return `${prefix}${convId.slice(0, 8)}-${stamp}${ext}`;
}

export async function saveToDownloads(name: string, contents: string): Promise<string> {
  const folder = (await downloadDir()).replace(/\/+$/, "");
  await invoke("plugin:fs|mkdir", { path: folder, options: { recursive: true } }).catch(() => undefined);
  const path = `${folder}/${name}`;
  await invoke("plugin:fs|write_text_file", { path, contents });
  return path;
}

export async function exportProviderCalls(convId: string, dumps: readonly LoadedDump[]): Promise<string> {
  return saveToDownloads(exportName("provider-calls-", convId, ".json"), providerCallsExport(readable(dumps)));
}

export const ERROR_TITLES: Record<string, string> = {
  disabled: "Backend ne dump pas",
  forbidden: "Accès refusé (réservé aux is_internal_dev)",
  unauthorized: "Authentification refusée",
  transport: "Erreur réseau",
};

export function errorTitle(err: unknown): string {
  return err instanceof DumpServiceError ? (ERROR_TITLES[err.reason] ?? "Erreur") : "Erreur";
}

/** The inspector's width: 1,200 px unless the window leaves less than 320 px beside it. */
export const defaultInspectorWidth = (windowWidth: number): number => Math.max(320, Math.min(1200, windowWidth - 320));
