// Registers the calendar, contacts, notes and provider-quota tools with the loop; the tools load
// at their first call.
import { registerToolExecutor, type ExecutorArgs, type ToolExecutor } from "$features/agent-loop";
import { lazyPart, loadPart } from "$lib/ui";

const toolsPart = lazyPart("Outils agenda, contacts et notes", () => import("./tools"));

/** A dropped calendar file's short block, as the calendar tool's reader writes it. */
export const calendarFileSummary = async (text: string, name: string): Promise<string> => (await loadPart(toolsPart)).calendarFileSummary(text, name);

type ToolName = "calendarExecutor" | "contactsExecutor" | "notesExecutor" | "readProviderQuotasTool";
const lazyTool =
  (name: ToolName): ToolExecutor =>
  async (args: ExecutorArgs) =>
    (await loadPart(toolsPart))[name](args);

export function installPeripheralTools(): void {
  registerToolExecutor("calendar", lazyTool("calendarExecutor"));
  registerToolExecutor("contacts", lazyTool("contactsExecutor"));
  registerToolExecutor("notes", lazyTool("notesExecutor"));
  registerToolExecutor("read_provider_quotas", lazyTool("readProviderQuotasTool"));
}
