import { afterAll, beforeAll, beforeEach, afterEach, describe, expect, it } from "vitest";
import { startMakerApi, sseChunks, textReplyEvents, type MakerApiStandIn } from "../../../../tests/standins/maker-api/server.mjs";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { resetStreamStateForTests, streamChat, type StreamCallbacks } from "./streamChat";
import {
  clearHistoryBases,
  cyrb53,
  fingerprint,
  historyBaseOf,
  markHistoryDeltaEligible,
  prepareHistoryBody,
} from "./historyDelta";
import { setPerfToggleReader } from "./env";

let api: MakerApiStandIn;
let shell: FakeShell;
beforeAll(async () => {
  api = await startMakerApi({ offline: true });
});
afterAll(() => api.close());
beforeEach(() => {
  resetStreamStateForTests();
  clearHistoryBases();
  shell = installFakeShell({ append_sse_diag: () => null, set_sse_diag_last: () => null });
});
afterEach(() => {
  shell.uninstall();
  setPerfToggleReader(() => true);
});

const cb = (): StreamCallbacks => ({
  onTextDelta: () => {},
  onMessageStop: () => {},
  onUsageSummary: () => {},
  onError: () => {},
  onDone: () => {},
});

const conv = (messages: object[], extra: Record<string, unknown> = {}) => {
  const r = { messages, model: "m", stream: true, system: "SYS", tools: [{ name: "t" }], user_context: "CTX", conv_id: "c1", ...extra };
  markHistoryDeltaEligible(r);
  return r;
};
const u = (t: string) => ({ role: "user", content: t });
const a = (t: string) => ({ role: "assistant", content: t });
const send = async (r: object) => {
  await streamChat(api.url + "/ai/proxy", "k", r, cb(), null, null, (i, o) => fetch(i, o));
  return api.chatRequests().at(-1)!;
};

describe("fingerprints", () => {
  it("uses the published cyrb53", () => {
    expect(cyrb53("a", 0)).toBe(7929297801672961);
    expect(fingerprint("abc")).toMatch(/^3:[0-9a-z]+:[0-9a-z]+$/);
    expect(fingerprint("abc")).not.toBe(fingerprint("abd"));
  });
});

describe("delta protocol against the stand-in", () => {
  it("sends the first turn full with the header, the second as a delta", async () => {
    const first = await send(conv([u("q1")]));
    expect(first.headers["x-history-delta"]).toBe("1");
    expect(first.json.history_base).toBeUndefined();
    expect(historyBaseOf("c1")?.count).toBe(1);

    const second = await send(conv([u("q1"), a("r1"), u("q2")]));
    expect(second.json.history_base).toEqual({ id: historyBaseOf("c1") && expect.any(String), count: 1 });
    expect(second.json.messages).toEqual([a("r1"), u("q2")]);
    expect(Object.keys(second.json)).not.toContain("system");
    expect(Object.keys(second.json).at(-1)).toBe("history_base");
    expect(second.full.messages).toHaveLength(3);
    expect(second.full.system).toBe("SYS");
  });

  it("resends the full request once after a 409 and forgets the base", async () => {
    await send(conv([u("q1")]));
    api.forgetHistories();
    const r = conv([u("q1"), a("r1"), u("q2")]);
    const prepared = prepareHistoryBody(r);
    expect(prepared.diag.mode).toBe("delta");
    const before = api.chatRequests().length;
    const resent = await send(r);
    const sent = api.chatRequests().slice(before);
    expect(sent.map((x) => (x.json.history_base ? "delta" : "full"))).toEqual(["delta", "full"]);
    expect(resent.json.system).toBe("SYS");
    expect(historyBaseOf("c1")?.count).toBe(3);
  });

  it("keeps the older base when the stream ends without [DONE]", async () => {
    await send(conv([u("q1")]));
    const old = historyBaseOf("c1");
    api.queue("/ai/proxy", { chunks: sseChunks(textReplyEvents("x"), { done: false }) });
    await send(conv([u("q1"), a("r"), u("q2")]));
    expect(historyBaseOf("c1")).toBe(old);
  });

  it.each([
    ["a rewound history", [u("q1")], {}, 1, "—"],
    ["a changed system prompt", [u("q1"), a("r1"), u("q2")], { system: "AUTRE" }, -1, "head"],
    ["an edited earlier message", [u("q1 édité"), a("r1"), u("q2")], {}, 0, "user"],
  ] as const)("%s goes full with the divergence point", async (_n, messages, extra, at, role) => {
    await send(conv([u("q1"), a("r1")]));
    const p = prepareHistoryBody(conv([...messages], extra));
    expect(p.diag.mode).toBe("full");
    expect(p.diag.diverged_at).toBe(at);
    expect(p.diag.diverged_role).toBe(role);
  });

  it("is off without the toggle, without conv_id or when not eligible", () => {
    setPerfToggleReader((k) => k !== "perf_chat_history_delta");
    expect(prepareHistoryBody(conv([u("x")])).diag.mode).toBe("off");
    setPerfToggleReader(() => true);
    expect(prepareHistoryBody(conv([u("x")], { conv_id: undefined })).diag.mode).toBe("off");
    expect(prepareHistoryBody({ messages: [], conv_id: "c1" }).diag.mode).toBe("off");
  });

  it("sends no header in mode off", async () => {
    setPerfToggleReader((k) => k !== "perf_chat_history_delta");
    const r = await send(conv([u("x")]));
    expect(r.headers["x-history-delta"]).toBeUndefined();
  });
});
