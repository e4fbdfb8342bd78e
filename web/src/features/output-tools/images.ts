// show_image puts a picture of the project in the conversation; generate_image asks the
// configured image service for one.
import { invoke } from "$lib/bridge";
import { failure, resolveToolPath, type ToolOutcome } from "$features/agent-loop";
import { baseName, bytesToBase64, readBytes } from "$features/project-context";
import type { WriteToolContext } from "$features/write-guards";
import { DEFAULT_IMAGE_ENDPOINT, IMAGE_ENDPOINT_KEY, imageRequestOf, setting } from "./imageRequest";

const errText = (err: unknown): string => (err instanceof Error ? err.message : String(err));
const IMAGE_TYPES: Record<string, string> = { png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", gif: "image/gif", webp: "image/webp" };

export async function showImageTool(args: Record<string, unknown>, ctx: WriteToolContext): Promise<ToolOutcome> {
  const path = typeof args.path === "string" ? args.path.trim() : "";
  if (!path) return failure("path requis");
  const mediaType = IMAGE_TYPES[/\.([^./\\]+)$/.exec(path)?.[1]?.toLowerCase() ?? ""];
  if (!mediaType) return failure("show_image supporte uniquement : .png, .jpg, .jpeg, .gif, .webp");
  let bytes: Uint8Array;
  try {
    bytes = await readBytes(ctx.projectPath, await resolveToolPath(path, ctx.root), { convId: ctx.convId || null });
  } catch (err) {
    return failure(`Affichage de l'image échoué : ${errText(err)}`);
  }
  const name = baseName(path);
  const caption = typeof args.caption === "string" ? args.caption.trim() : "";
  return { output: caption || `Image affichée : ${name}`, isError: false, displayImages: [{ data: bytesToBase64(bytes), media_type: mediaType, name }] };
}

interface GeneratedImage {
  provider?: string;
  model?: string;
  data?: string;
  media_type?: string;
}

export async function generateImageTool(args: Record<string, unknown>): Promise<ToolOutcome> {
  const { prompt, tier, size, quality, model } = imageRequestOf(args);
  if (!prompt) return failure("prompt requis");
  const endpoint = setting(IMAGE_ENDPOINT_KEY, DEFAULT_IMAGE_ENDPOINT);
  try {
    const reply = await invoke<GeneratedImage>("image_generate", { endpoint, model, prompt, size, quality, n: 1 });
    return {
      output: `Image générée (palier ${tier}) via ${reply.provider ?? ""} · ${reply.model ?? model} · ${size} · qualité ${quality}. Le coût est facturé directement par le fournisseur configuré.`,
      isError: false,
      displayImages: [{ data: reply.data ?? "", media_type: reply.media_type ?? "image/png", name: "image-generee.png" }],
    };
  } catch (err) {
    return failure(`Génération d’image impossible : ${errText(err)}`);
  }
}
