// The output tools' place in the agent's dispatcher: registered at start, loaded at their first call.
import { registerToolExecutor, runBashCwdOf, type ExecutorArgs } from "$features/agent-loop";
import { createFileTool, type WriteToolContext } from "$features/write-guards";
import { lazyPart, loadPart } from "$lib/ui";

export const OUTPUT_TOOLS = ["show_image", "create_zip", "deliver_artifact", "generate_image", "write_file"] as const;

const outputToolsPart = lazyPart("Outils de sortie", () => import("./tools"));

export const writeToolContext = ({ projectPath, root, context }: ExecutorArgs): WriteToolContext => ({
  projectPath,
  root,
  convId: context.convId,
  runBashCwd: context.runBashCwd ?? runBashCwdOf(context.convId),
});

let installed = false;

export function installOutputTools(): void {
  if (installed) return;
  installed = true;
  registerToolExecutor("create_file", (args) => createFileTool(args.input, writeToolContext(args)));
  for (const name of OUTPUT_TOOLS)
    registerToolExecutor(name, async (args) => (await loadPart(outputToolsPart)).runOutputTool(name, args.input, writeToolContext(args)));
}
