// The maker server's request dumps: client, neutral form, exports, the conversation export, and
// the developer flavour's inspector over them. Only the two ways in are loaded with the page:
// the readers and writers of dumps come with the inspector or the export at their first use.
import { lazyPart, loadPart } from "$lib/ui";
import { markdownRenderer } from "$features/markdown";
import type { exportConversationMarkdown as ExportConversation, exportConversationToHome as ExportToHome } from "./conversationExport";
// The step-diff view reads the latest dump of each column through these two.
export { DumpServiceError, latestDump, type DumpReason, type DumpRecord, type DumpListEntry, type LatestDump, type DumpClientOptions } from "./client";
export { normalizeDump, pretty, type NormalizedDump, type DumpItem, type DumpUsage } from "./normalize";
export type { TimelineRow, Cell, Stability } from "./timelineRows";

const conversationExport = lazyPart("Export de la conversation", () => import("./conversationExport"));
/** The conversation's export, loaded with the dump readers at its first use. */
export async function exportConversationMarkdown(...args: Parameters<typeof ExportConversation>): ReturnType<typeof ExportConversation> {
  return (await loadPart(conversationExport)).exportConversationMarkdown(...args);
}
/** The conversation's export to the home folder's fixed file, for the export event. */
export async function exportConversationToHome(...args: Parameters<typeof ExportToHome>): ReturnType<typeof ExportToHome> {
  return (await loadPart(conversationExport)).exportConversationToHome(...args);
}
/** The panel "Payload brut envoyé au LLM", loaded at its first opening. */
export const payloadInspector = lazyPart("Inspecteur de payload", () =>
  // Its timeline is written once as HTML: the Markdown renderer must be there first.
  Promise.all([import("./Inspector.svelte"), markdownRenderer.load()]).then(([m]) => m.default),
);
