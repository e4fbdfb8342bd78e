// A model id short enough for a table cell: "claude-3-5-sonnet" gives "cla_3.5_S".
import { modelTagFor } from "./usage";

const FAMILIES = new Set(["claude", "gemini", "google", "gpt", "mistral", "devstral", "llama", "qwen", "openai", "anthropic", "grok"]);
const SIZES = new Set(["small", "mini", "nano", "lite", "flash", "pro", "large", "medium", "max", "haiku", "sonnet", "opus"]);
const NUMERIC = /^\d+(\.\d+)?$/;

type Part = { kind: "family" | "version" | "size" | "other"; text: string };

export function modelShortLabel(modelId: string): string {
  const tag = modelTagFor(modelId);
  if (tag) return tag;
  const words = (modelId.split("/").at(-1) ?? "").split(/[-_]/).filter((w) => w && w.toLowerCase() !== "latest");
  const parts: Part[] = [];
  let family = false;
  for (const word of words) {
    const lower = word.toLowerCase();
    const last = parts.at(-1);
    if (FAMILIES.has(lower)) {
      if (!family) parts.push({ kind: "family", text: lower.slice(0, 3) });
      family = true;
    } else if (NUMERIC.test(word)) {
      const version = parts.find((p) => p.kind === "version");
      if (version) version.text += `.${word}`;
      else parts.push({ kind: "version", text: word });
    } else if (SIZES.has(lower)) {
      if (last?.kind === "size") last.text += lower[0]!.toUpperCase();
      else parts.push({ kind: "size", text: lower[0]!.toUpperCase() });
    } else {
      parts.push({ kind: "other", text: word });
    }
  }
  return parts.map((p) => p.text).join("_");
}
