// The settings tools in the agent's dispatcher: `open_settings`, and the reading and changing of
// the application and context-file settings (the dispatcher asks the user before each change).
// Their catalogue and the context-file readers load at the first call.
import { registerToolExecutor, type ToolExecutor } from "$features/agent-loop";
import { lazyPart, loadPart } from "$lib/ui";
import { readAppSettings, updateAppSettings } from "./appSettings";

// The application settings' table stays with the page: the approval card reads it.
const settingsTools = lazyPart("Outils des réglages", async () => {
  const [catalogue, context] = await Promise.all([import("./catalogue"), import("./contextSettingsTools")]);
  return { ...catalogue, ...context, readAppSettings, updateAppSettings };
});
type SettingsTools = Awaited<ReturnType<typeof settingsTools.load>>;

const wrap =
  (run: (tools: SettingsTools, input: Record<string, unknown>, projectPath: string) => string | Promise<string>): ToolExecutor =>
  async ({ input, projectPath }) => {
    try {
      return { output: await run(await loadPart(settingsTools), input, projectPath), isError: false };
    } catch (err) {
      return { output: err instanceof Error ? err.message : String(err), isError: true };
    }
  };

let installed = false;

export function installSettingsTools(): void {
  if (installed) return;
  installed = true;
  registerToolExecutor("open_settings", wrap((t, input) => t.openSettingsTool(input)));
  registerToolExecutor("read_app_settings", wrap((t, input) => t.readAppSettings(input)));
  registerToolExecutor("update_app_settings", wrap((t, input) => t.updateAppSettings(input)));
  registerToolExecutor("read_context_settings", wrap((t, _input, projectPath) => t.readContextSettings(projectPath)));
  registerToolExecutor("update_context_settings", wrap((t, input, projectPath) => t.updateContextSettings(input, projectPath)));
}
