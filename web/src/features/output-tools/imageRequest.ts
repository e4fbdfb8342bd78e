// What a generate_image call asks for, read the same way by the tool, its approval card and the
// settings, without the tool itself.
import { settings } from "$lib/settings";

export type ImageTier = "draft" | "detail";
export const IMAGE_ENDPOINT_KEY = "zentrova.imageGeneration.endpoint";
export const DEFAULT_IMAGE_ENDPOINT = "https://api.openai.com/v1/images/generations";
export const IMAGE_TIERS: Record<ImageTier, { label: string; model: string; quality: string }> = {
  draft: { label: "Brouillon", model: "gpt-image-1-mini", quality: "low" },
  detail: { label: "Final", model: "gpt-image-2.5-sunburst-2026-09-08", quality: "medium" },
};

/** A blank stored value stands for the default. */
export const setting = (key: string, fallback: string): string => settings.getItem(key)?.trim() || fallback;

export interface ImageRequest {
  prompt: string;
  tier: ImageTier;
  size: string;
  quality: string;
  model: string;
}

/** What a generate_image call would ask for: the tool and its approval card read it the same way. */
export function imageRequestOf(args: Record<string, unknown>): ImageRequest {
  const tier: ImageTier = args.tier === "detail" ? "detail" : "draft";
  return {
    prompt: typeof args.prompt === "string" ? args.prompt.trim() : "",
    tier,
    size: typeof args.size === "string" && args.size.trim() ? args.size.trim() : "1024x1024",
    quality: typeof args.quality === "string" && args.quality.trim() ? args.quality.trim() : IMAGE_TIERS[tier].quality,
    model: setting(`zentrova.imageGeneration.model.${tier}`, IMAGE_TIERS[tier].model),
  };
}
