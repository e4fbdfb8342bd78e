import { afterEach, describe, expect, it } from "vitest";
import { originOf, toBackendMessages } from "./toModelMessages";
import { configureChatPorts, ports } from "./ports";
import { accountingOf, languageNote } from "./conventions";

const saved = { ...ports };
afterEach(() => configureChatPorts(saved));

const tool = (id: string, status: string, name = "read_file", extra: object = {}) => ({
  id: 100 + Number(id.replace(/\D/g, "") || 0),
  type: "tool",
  content: "",
  toolEvent: { id, name, input: { path: "a" }, status, result: "R" + id, ...extra },
});

describe("transcript to model messages", () => {
  it("keeps only finished tools of an assistant's group", async () => {
    const out = await toBackendMessages([
      { id: 1, type: "assistant", content: "Je lis." },
      tool("t1", "pending"),
      tool("t2", "success"),
    ]);
    expect(JSON.parse(JSON.stringify(out))).toEqual([
      { role: "assistant", content: [{ type: "text", text: "Je lis." }, { type: "tool_use", id: "t2", name: "read_file", input: { path: "a" } }] },
      { role: "user", content: [{ type: "tool_result", tool_use_id: "t2", content: "Rt2", is_error: false }] },
    ]);
    expect(originOf(out[0]!)).toBe(1);
    expect(originOf(out[1]!)).toBe("t2");
  });

  it("marks a blank assistant with finished tools by the first tool", async () => {
    const out = await toBackendMessages([{ id: 1, type: "assistant", content: "  " }, tool("t3", "error")]);
    expect(out[0]!.content).toEqual([{ type: "tool_use", id: "t3", name: "read_file", input: { path: "a" } }]);
    expect(originOf(out[0]!)).toBe("t3");
    expect((out[1]!.content as any[])[0].is_error).toBe(true);
  });

  it("sends a user's images before its text, and two images with blank text as images only", async () => {
    configureChatPorts({
      images: {
        getImageBlob: async (id) => (id === "ok" ? new Blob(["x"], { type: "image/png" }) : null),
        blobToBase64: async () => "QkFTRTY0",
        putImage: async () => "",
        base64ToBlob: () => new Blob(),
        listImageIds: async () => [],
        deleteImage: async () => null,
        getImageRecord: async () => null,
        gcImages: async () => 0,
      },
    });
    const out = await toBackendMessages([
      { id: 1, type: "user", content: " ", images: [{ imgId: "ok", media_type: "image/png" }, { data: "ZGF0YQ==", media_type: "image/jpeg" }, { imgId: "missing" }] },
    ]);
    expect(out[0]!.content).toEqual([
      { type: "image", source: { type: "base64", media_type: "image/png", data: "QkFTRTY0" } },
      { type: "image", source: { type: "base64", media_type: "image/jpeg", data: "ZGF0YQ==" } },
    ]);
  });

  it("drops display-only cards, carries the injected prefix and never serialises the accounting", async () => {
    const out = await toBackendMessages([
      { id: 1, type: "system", content: "carte", displayOnly: true },
      { id: 2, type: "user", content: "Salut", systemTagPrefix: "<sys/>" },
    ]);
    expect(out).toHaveLength(1);
    expect(out[0]!.content).toBe(`<sys>${languageNote}</sys>\n\nSalut`);
    expect(accountingOf(out[0])).toEqual({ visibleText: "Salut", injectedText: `<sys>${languageNote}</sys>\n\n` });
    expect(JSON.stringify(out)).not.toContain("userMessageAccounting");
    expect(JSON.stringify(out)).not.toContain("chatMessageId");
  });

  it("writes an interrupted reply with its bracketed reason", async () => {
    const out = await toBackendMessages([{ id: 3, type: "assistant", content: "", interrupted: true, stopReason: "idle_timeout" }]);
    expect(out[0]!.content).toBe("[Réponse coupée par l'app : flux muet 30 s]");
  });

  it("turns leading tool messages into their own pair", async () => {
    const out = await toBackendMessages([tool("t5", "rejected"), tool("t6", "success")]);
    expect(out.map((m) => m.role)).toEqual(["assistant", "user"]);
    expect((out[0]!.content as any[]).map((b) => b.id)).toEqual(["t5", "t6"]);
  });
});
