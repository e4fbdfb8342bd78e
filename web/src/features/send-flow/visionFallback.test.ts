import { describe, expect, it, vi } from "vitest";
import type { ChatRequest, StreamCallbacks } from "$features/chat";
import { EMPTY_DESCRIPTION, NO_VISION_MODEL, pickVisionModel, visionFallback } from "./visionFallback";

const catalogue = [
  { id: "blind", provider: "claude", ok_vision: false },
  { id: "claude-opus-4-6", provider: "claude" },
  { id: "claude-sonnet-4-6", provider: "claude" },
  { id: "claude-x", provider: "claude" },
  { id: "gpt-codex", provider: "openai", codex_only: true },
  { id: "mistral-large-2512", provider: "mistral", supports_temperature: false },
  { id: "google/gemini-2.5-flash", provider: "gemini" },
];

describe("the vision model", () => {
  it.each([
    ["the selected provider's preferred model", "blind", "claude-sonnet-4-6"],
    ["the global order for an unknown provider", "unknown", "google/gemini-2.5-flash"],
  ])("%s", (_name, selected, chosen) => {
    expect(pickVisionModel(catalogue, selected)?.id).toBe(chosen);
  });

  it("falls back to the provider's first candidate, then to the first candidate at all", () => {
    expect(pickVisionModel([{ id: "sel", provider: "claude", ok_vision: false }, { id: "claude-y", provider: "claude" }], "sel")?.id).toBe("claude-y");
    expect(pickVisionModel([{ id: "other" }, { id: "codex", codex_only: true }], "x")?.id).toBe("other");
    expect(pickVisionModel([{ id: "blind", ok_vision: false }, { id: "codex", codex_only: true }], "blind")).toBeNull();
  });
});

describe("describing images", () => {
  const images = [{ data: "AAAA", media_type: "image/png" }];
  const streamer = (deltas: string[], error?: Error) => {
    const requests: ChatRequest[] = [];
    const fn = async (_u: null, _k: string, request: ChatRequest, cb: StreamCallbacks) => {
      requests.push(request);
      for (const d of deltas) cb.onTextDelta(d);
      if (error) cb.onError(error);
      cb.onDone();
    };
    return { fn, requests };
  };

  it("sends the images with the fixed prompt and heads the trimmed description", async () => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    const s = streamer(["  Un chat ", "roux.  "]);
    const text = await visionFallback([...images, ...images], "k", catalogue, "mistral-x-unknown", s.fn);
    expect(text).toBe("[Description automatique de 2 images attachées via google/gemini-2.5-flash]\n\nUn chat roux.");
    const r = s.requests[0]!;
    expect(r).toMatchObject({ model: "google/gemini-2.5-flash", max_tokens: 2000, temperature: 0.4, tools: null, disable_server_tools: true, cache_mode: "short_cache", message_index: 0, use_local_prompt: true });
    expect(r.conv_id).toMatch(/^vision-fallback-\d+$/);
    expect(r.messages[0].content.map((b: any) => b.type)).toEqual(["image", "image", "text"]);
    expect(r.messages[0].content[0].source).toEqual({ type: "base64", media_type: "image/png", data: "AAAA" });
  });

  it("uses no temperature for a model without one, and names one image in the singular", async () => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    const s = streamer(["desc"]);
    const text = await visionFallback(images, "k", [{ id: "blind", provider: "mistral", ok_vision: false }, catalogue[5]!], "blind", s.fn);
    expect(text).toBe("[Description automatique de image attachée via mistral-large-2512]\n\ndesc");
    expect(s.requests[0]!.temperature).toBeNull();
  });

  it.each([
    ["no vision model", [{ id: "blind", ok_vision: false }], streamer(["x"]), NO_VISION_MODEL],
    ["an empty answer", catalogue, streamer(["  "]), EMPTY_DESCRIPTION],
    ["a stream error", catalogue, streamer(["partiel"], new Error("HTTP 502")), "HTTP 502"],
  ])("fails on %s", async (_name, models, s, message) => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    await expect(visionFallback(images, "k", models, "blind", s.fn)).rejects.toThrow(message);
  });
});
