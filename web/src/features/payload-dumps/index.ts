// The maker server's request dumps: client, neutral form, exports, the conversation export, and
// the developer flavour's inspector over them.
import { lazyPart } from "$lib/ui";
export { DUMP_ROUTE_SUFFIX, DumpServiceError, listDumps, readDump, latestDump, type DumpReason, type DumpRecord, type DumpListEntry, type LatestDump, type DumpClientOptions } from "./client";
export { normalizeDump, pretty, usageOf, systemTextOf, previewOf, type NormalizedDump, type DumpItem, type DumpUsage } from "./normalize";
export { dumpToMarkdown, providerCallsExport, EXACTNESS_NOTE } from "./exports";
export { exportConversationMarkdown, conversationDumpMarkdown, exportFileName, noDumpText } from "./conversationExport";
export { dumpTimelineHtml, timelineScriptHash } from "./timelineHtml";
export { dumpTextReport } from "./textReport";
export { timelineRows, cacheBreaks, prefixDiff, hash4, tokenFigure, type TimelineRow, type Cell, type Stability } from "./timelineRows";
export { loadConversationDumps, exportName, saveToDownloads, defaultInspectorWidth } from "./inspector";
/** The panel "Payload brut envoyé au LLM", loaded at its first opening. */
export const payloadInspector = lazyPart("Inspecteur de payload", () => import("./Inspector.svelte").then((m) => m.default));
