// The calendar, contacts, notes and provider-quota tools as the loop runs them, loaded at their
// first call.
import { homeDir, invoke, mkdir, writeTextFile } from "$lib/bridge";
import { settings } from "$lib/settings";
import type { ExecutorArgs, ToolOutcome } from "$features/agent-loop";
import { chatApiBase, chatPorts, getApiKey } from "$features/chat";
import { auditedPageFetch } from "$features/network-audit";
import { calendarTool, contactsTool, notesTool, type CalendarDeps } from "./calendarTool";
export { calendarFileSummary } from "./ics";
import { buildProviderQuotaReport, type QuotaModel } from "./quotaReport";
import { CALENDAR_NO_OPEN_KEY } from "./keys";

/** The test switch lives in the page's own storage. */
function pageStorageItem(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export const calendarDeps: CalendarDeps = {
  invoke: (command, args) => invoke(command, args),
  home: () => homeDir(),
  exists: async (path) => (await invoke<boolean>("plugin:fs|exists", { path })) === true,
  mkdir: (path) => mkdir(path, { recursive: true }),
  writeText: (path, text) => writeTextFile(path, text),
  readText: (path) => invoke<string>("plugin:fs|read_text_file", { path }),
  open: async (path) => {
    await invoke("plugin:opener|open_path", { path });
  },
  skipOpen: () => (settings.getItem(CALENDAR_NO_OPEN_KEY) ?? pageStorageItem(CALENDAR_NO_OPEN_KEY)) === "1",
  now: () => new Date(),
  uuid: () => crypto.randomUUID(),
};

/** The active selection of the calling conversation: its catalogue entry and whether Codex carries it. */
function selectionOf({ context }: ExecutorArgs): { model: QuotaModel | null; codexEnabled: boolean } {
  const store = (context.convId ? chatPorts.tabs.getStoreByConvId(context.convId) : null) ?? chatPorts.tabs.getActiveStore();
  const id = context.model ?? store?.selectedModel ?? "";
  const catalogue = (context.availableModels ?? (store?.availableModels as unknown[] | undefined) ?? []) as QuotaModel[];
  const model = catalogue.find((m) => m && m.id === id) ?? (id ? { id } : null);
  return { model, codexEnabled: store?.codexEnabled === true };
}

export async function readProviderQuotasTool(args: ExecutorArgs): Promise<ToolOutcome> {
  const { model, codexEnabled } = selectionOf(args);
  const output = await buildProviderQuotaReport({
    model,
    codexEnabled,
    apiBase: chatApiBase,
    apiKey: getApiKey() ?? "",
    invoke: (command, a) => invoke(command, a),
    fetch: (url, init) => auditedPageFetch(url, init),
    now: () => Date.now() / 1000,
  });
  return { output, isError: false };
}

export const calendarExecutor = ({ input }: ExecutorArgs): Promise<ToolOutcome> => calendarTool(calendarDeps, input);
export const contactsExecutor = ({ input }: ExecutorArgs): Promise<ToolOutcome> => contactsTool(calendarDeps, input);
export const notesExecutor = ({ input }: ExecutorArgs): Promise<ToolOutcome> => notesTool(calendarDeps, input);
