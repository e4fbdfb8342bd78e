// A conversation's transcript as the model messages of the Anthropic Messages form, built with
// the same block shapes the agent loop uses for its own rounds.
import { attachAccounting, computeAccounting, interruptedSuffix, type UiMessage } from "./conventions";
import { ports } from "./ports";

export interface ImageRef {
  data?: string;
  media_type?: string;
  imgId?: string;
  name?: string;
}

export async function materializeImage(ref: ImageRef): Promise<{ data: string; media_type: string } | null> {
  if (typeof ref?.data === "string" && ref.data) return { data: ref.data, media_type: ref.media_type ?? "image/png" };
  if (ref?.imgId && ports.images) {
    try {
      const blob = await ports.images.getImageBlob(ref.imgId);
      if (blob) return { data: await ports.images.blobToBase64(blob), media_type: ref.media_type ?? blob.type };
    } catch {
      /* treated as missing */
    }
  }
  console.warn("[chat] materializeImage: imgId not found in IDB", ref?.imgId);
  return null;
}

export const imageBlock = (img: { data: string; media_type: string }) => ({
  type: "image",
  source: { type: "base64", media_type: img.media_type, data: img.data },
});

export type WireMessage = { role: "user" | "assistant"; content: any; [k: string]: unknown };

/** The id of the transcript message a model message came from, kept outside its JSON form. */
export function markOrigin<T extends object>(wire: T, id: unknown): T {
  Object.defineProperty(wire, "chatMessageId", { value: id, enumerable: false, configurable: true });
  return wire;
}
export const originOf = (wire: object): unknown => (wire as { chatMessageId?: unknown }).chatMessageId;

const COUNTED = new Set(["success", "error", "rejected"]);
const blank = (s: unknown) => typeof s !== "string" || s.trim() === "";

async function images(list: unknown): Promise<object[]> {
  const out: object[] = [];
  for (const ref of Array.isArray(list) ? list : []) {
    const img = await materializeImage(ref as ImageRef);
    if (img) out.push(imageBlock(img));
  }
  return out;
}

async function toolResults(tools: UiMessage[]): Promise<object[]> {
  const results: object[] = [];
  const rest: object[] = [];
  for (const t of tools) {
    const ev = t.toolEvent!;
    results.push({ type: "tool_result", tool_use_id: ev.id, content: ev.result ?? "", is_error: ev.status === "error" });
    rest.push(...(await images(ev.images)));
  }
  return [...results, ...rest];
}

const toolUse = (t: UiMessage) => ({ type: "tool_use", id: t.toolEvent!.id, name: t.toolEvent!.name, input: t.toolEvent!.input ?? {} });

export async function toBackendMessages(transcript: UiMessage[]): Promise<WireMessage[]> {
  const list = transcript.filter((m) => !m.displayOnly);
  const out: WireMessage[] = [];
  for (let i = 0; i < list.length; i++) {
    const m = list[i]!;
    if (m.type === "user") {
      const acc = computeAccounting(m);
      const text = acc.injectedText + acc.visibleText;
      const imgs = Array.isArray(m.images) && m.images.length ? await images(m.images) : null;
      const content = imgs ? [...imgs, ...(blank(text) ? [] : [{ type: "text", text }])] : text;
      out.push(markOrigin(attachAccounting({ role: "user", content } as WireMessage, acc), m.id));
    } else if (m.type === "assistant") {
      const group: UiMessage[] = [];
      while (list[i + 1]?.type === "tool") group.push(list[++i]!);
      const counted = group.filter((t) => COUNTED.has(t.toolEvent?.status ?? ""));
      const text = m.content ?? "";
      const extras: Record<string, unknown> = {};
      if (m._gemini_thought_parts !== undefined) extras._gemini_thought_parts = m._gemini_thought_parts;
      if (counted.length) {
        if (m._codex_input_snapshot !== undefined)
          out.push(markOrigin({ role: "assistant", content: "", _codex_input_snapshot: m._codex_input_snapshot }, m.id));
        const blocks = [...(blank(text) ? [] : [{ type: "text", text }]), ...counted.map(toolUse)];
        out.push(markOrigin({ role: "assistant", content: blocks, ...extras } as WireMessage, blank(text) ? counted[0]!.toolEvent!.id : m.id));
        out.push(markOrigin({ role: "user", content: await toolResults(counted) }, counted[0]!.toolEvent!.id));
      } else if (!blank(text) || m.interrupted) {
        const content = m.interrupted ? text + interruptedSuffix(m) : text;
        const msg: WireMessage = { role: "assistant", content, ...extras };
        if (m._codex_input_snapshot !== undefined) msg._codex_input_snapshot = m._codex_input_snapshot;
        out.push(markOrigin(msg, m.id));
      }
    } else if (m.type === "tool") {
      const group: UiMessage[] = [m];
      while (list[i + 1]?.type === "tool") group.push(list[++i]!);
      const counted = group.filter((t) => COUNTED.has(t.toolEvent?.status ?? ""));
      if (!counted.length) continue;
      const first = counted[0]!.toolEvent!.id;
      out.push(markOrigin({ role: "assistant", content: counted.map(toolUse) }, first));
      out.push(markOrigin({ role: "user", content: await toolResults(counted) }, first));
    }
  }
  return out;
}
