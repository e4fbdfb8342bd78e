// The output tools' one entry, and their place in the agent's dispatcher.
import { registerToolExecutor, runBashCwdOf, type ExecutorArgs, type ToolOutcome } from "$features/agent-loop";
import { createFileTool, createZipTool, type WriteToolContext } from "$features/write-guards";
import { deliverArtifactTool } from "./artifact";
import { generateImageTool, showImageTool } from "./images";
import { writeFileTool } from "./router";

export const OUTPUT_TOOLS = ["show_image", "create_zip", "deliver_artifact", "generate_image", "write_file"] as const;

export async function runOutputTool(name: string, args: Record<string, unknown>, ctx: WriteToolContext): Promise<ToolOutcome> {
  switch (name) {
    case "show_image":
      return showImageTool(args, ctx);
    case "create_zip":
      return createZipTool(args, ctx);
    case "deliver_artifact":
      return deliverArtifactTool(args, ctx);
    case "generate_image":
      return generateImageTool(args);
    case "write_file":
      return writeFileTool(args, ctx);
    default:
      throw new Error(`tool de sortie inconnu : ${name}`);
  }
}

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
  for (const name of OUTPUT_TOOLS) registerToolExecutor(name, (args) => runOutputTool(name, args.input, writeToolContext(args)));
}
