// The output tools' one entry; the dispatcher reaches it through the light registration in install.ts.
import type { ToolOutcome } from "$features/agent-loop";
import { createZipTool, type WriteToolContext } from "$features/write-guards";
import { deliverArtifactTool } from "./artifact";
import { generateImageTool, showImageTool } from "./images";
import { writeFileTool } from "./router";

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
