// The settings tools in the agent's dispatcher: `open_settings`, and the reading and changing of
// the application and context-file settings (the dispatcher asks the user before each change).
import { registerToolExecutor, type ToolExecutor } from "$features/agent-loop";
import { openSettingsTool } from "./catalogue";
import { readAppSettings, updateAppSettings } from "./appSettings";
import { readContextSettings, updateContextSettings } from "./contextSettingsTools";

const wrap =
  (run: (input: Record<string, unknown>, projectPath: string) => string | Promise<string>): ToolExecutor =>
  async ({ input, projectPath }) => {
    try {
      return { output: await run(input, projectPath), isError: false };
    } catch (err) {
      return { output: err instanceof Error ? err.message : String(err), isError: true };
    }
  };

let installed = false;

export function installSettingsTools(): void {
  if (installed) return;
  installed = true;
  registerToolExecutor("open_settings", wrap((input) => openSettingsTool(input)));
  registerToolExecutor("read_app_settings", wrap((input) => readAppSettings(input)));
  registerToolExecutor("update_app_settings", wrap((input) => updateAppSettings(input)));
  registerToolExecutor("read_context_settings", wrap((_input, projectPath) => readContextSettings(projectPath)));
  registerToolExecutor("update_context_settings", wrap((input, projectPath) => updateContextSettings(input, projectPath)));
}
