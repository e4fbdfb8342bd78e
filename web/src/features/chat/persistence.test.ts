// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import {
  estimatePayloadBytes,
  MAX_RESIDENT_BODIES,
  awaitPendingDiskWrites,
  deleteConversationById,
  ensureConversationBodyLoaded,
  flushPendingSaves,
  getConversationCacheStats,
  getPersistedConversationById,
  hydrateConversationsFromDisk,
  isConversationIndexReady,
  listConversations,
  listInFlightSaves,
  persistConversationBody,
  prepareConversationRestore,
  resetPersistenceForTests,
  sanitizeRestoredMessages,
  saveConversation,
  saveShutdownCheckpoint,
  setConvPinPredicate,
  setConversationStarred,
  worstRecentSaveLatency,
  type ConversationBody,
} from "./persistence";
import { configureChatPorts, ports, type ImageStorePort } from "./ports";
import { resetRecordsForTests, runImagesGc } from "./records";
import { deepCopy, deepEqual, SaveStates } from "./savePlan";

const msg = (id: number, content = `m${id}`, type = "user") => ({ id, type, content, receivedAt: 1000 + id });

/** A back end holding conversation files in memory, like the real one. */
function fakeDisk() {
  const files = new Map<string, any>();
  const failNext: string[] = [];
  const handlers = {
    conv_save: ({ convId, payload }: any) => {
      if (failNext.length) throw failNext.shift();
      files.set(convId, JSON.parse(payload));
      return { seq: 0 };
    },
    conv_save_delta: ({ convId, delta }: any) => {
      if (failNext.length) throw failNext.shift();
      const d = JSON.parse(delta);
      const doc = files.get(convId);
      if (!doc) throw `resync_required: document absent`;
      const byId = new Map(doc.messages.map((m: any) => [m.id, m]));
      for (const op of d.messageDeltas) op.op === "set" ? byId.set(op.msgId, op.message) : byId.delete(op.msgId);
      const order: number[] = d.order ?? doc.messages.map((m: any) => m.id).filter((id: number) => byId.has(id));
      for (const id of byId.keys()) if (!order.includes(id as number)) order.push(id as number);
      files.set(convId, { ...doc, ...(d.meta ?? {}), savedAt: d.savedAt, messages: order.map((id) => byId.get(id)) });
      return { seq: d.baseSeq + 1 };
    },
    conv_load_one: ({ convId }: any) => {
      if (!files.has(convId)) throw `conversation ${convId} introuvable`;
      return structuredClone(files.get(convId));
    },
    conv_load_meta_all: () => [...files.values()].map((f) => ({ convId: f.convId, title: f.title, messageCount: f.messages.length, savedAt: f.savedAt, lastMessageAt: f.savedAt, messageIndex: 0 })),
    conv_delete: ({ convId }: any) => void files.delete(convId),
    conv_is_migrated: () => false,
    conv_import_legacy: ({ payloads }: any) => {
      let n = 0;
      for (const p of payloads) if (!files.has(p.convId)) (files.set(p.convId, p), n++);
      return n;
    },
    conv_mark_migrated: () => null,
  };
  return { files, failNext, handlers };
}

let shell: FakeShell;
let disk: ReturnType<typeof fakeDisk>;
const savedPorts = { ...ports };

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  localStorage.clear();
  resetRecordsForTests();
  resetPersistenceForTests();
  disk = fakeDisk();
  shell = installFakeShell(disk.handlers);
});
afterEach(() => {
  shell.uninstall();
  configureChatPorts(savedPorts);
  resetPersistenceForTests();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const save = (convId: string, messages: any[]) =>
  saveConversation({ convId, messageIndex: 0, messages, model: "m", systemPrompt: "sys" });
const writes = () => shell.calls.filter((c) => c.cmd === "conv_save" || c.cmd === "conv_save_delta");
const writeTimes: Array<[string, string, number]> = [];
function recordWriteTimes() {
  writeTimes.length = 0;
  for (const cmd of ["conv_save", "conv_save_delta"]) {
    const inner = (disk.handlers as any)[cmd];
    shell.on(cmd, (args) => {
      writeTimes.push([cmd, args.convId, Date.now() - 1_000_000]);
      return inner(args);
    });
  }
}

describe("save timing", () => {
  it("debounces: two saves 100 ms apart give one write, 300 ms after the second", async () => {
    recordWriteTimes();
    save("a", [msg(1)]);
    await vi.advanceTimersByTimeAsync(100);
    save("a", [msg(1), msg(2, "x", "assistant")]);
    await vi.advanceTimersByTimeAsync(299);
    expect(writeTimes).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(writeTimes).toEqual([["conv_save", "a", 400]]);
    expect(disk.files.get("a").messages).toHaveLength(2);
  });

  it("spaces three conversations 1 s apart and a conversation's second write 4 s after its first", async () => {
    recordWriteTimes();
    for (const id of ["a", "b", "c"]) persistConversationBody({ version: 4, convId: id, title: id, messageIndex: 0, messages: [msg(1)], nextMsgId: 2, savedAt: 1 });
    await vi.advanceTimersByTimeAsync(100);
    persistConversationBody({ version: 4, convId: "a", title: "a", messageIndex: 0, messages: [msg(1), msg(2)], nextMsgId: 3, savedAt: 2 });
    await vi.advanceTimersByTimeAsync(6000);
    expect(writeTimes.map(([, id, t]) => [id, t])).toEqual([
      ["a", 0],
      ["b", 1000],
      ["c", 2000],
      ["a", 4000],
    ]);
    expect(writeTimes[3]![0]).toBe("conv_save_delta");
  });

  it("throttles streaming checkpoints to one per 5 s and marks the reply interrupted", async () => {
    recordWriteTimes();
    const reply = { ...msg(2, "moitié", "assistant"), streaming: true };
    const checkpoint = (content: string) =>
      saveShutdownCheckpoint({ convId: "s", messageIndex: 0, messages: [msg(1), { ...reply, content }], model: "m", systemPrompt: "" });
    checkpoint("a");
    await vi.advanceTimersByTimeAsync(1000);
    checkpoint("ab");
    checkpoint("abc");
    await vi.advanceTimersByTimeAsync(3999);
    expect(writeTimes.length).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(4000);
    expect(writeTimes.map(([, , t]) => t)).toEqual([0, 5000]);
    expect(disk.files.get("s").messages[1]).toMatchObject({ content: "abc", interrupted: true, stopReason: "internal_abort" });
    expect(disk.files.get("s").messages[1].streaming).toBeUndefined();
  });

  it("never writes a conversation without a turn, and deletes one that became empty", async () => {
    save("e", [{ ...msg(1, "note", "system") }, msg(2, "oups", "error")]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(writes()).toEqual([]);
    persistConversationBody({ version: 4, convId: "z", title: "z", messageIndex: 0, messages: [], nextMsgId: 1, savedAt: 1 });
    await vi.advanceTimersByTimeAsync(5000);
    save("z", [msg(1, "note", "system")]);
    await vi.advanceTimersByTimeAsync(10);
    expect(shell.callsOf("conv_delete").map((c) => c.args)).toEqual([{ convId: "z" }]);
  });

  it("writes pending snapshots whole at once when flushed", async () => {
    save("a", [msg(1)]);
    save("b", [msg(1)]);
    flushPendingSaves();
    expect(writes().map((c) => [c.cmd, (c.args as any).convId])).toEqual([
      ["conv_save", "a"],
      ["conv_save", "b"],
    ]);
    await awaitPendingDiskWrites();
    expect(disk.files.size).toBe(2);
  });
});

describe("save planning", () => {
  const body = (messages: any[], extra: Record<string, unknown> = {}) => ({ convId: "p", title: "t", savedAt: 1, messages, ...extra });

  it.each([
    ["first save is whole", [] as any[], [msg(1)], "full"],
    ["one changed message gives one set", [[msg(1), msg(2)]], [msg(1), msg(2, "changed")], "delta"],
    ["only savedAt changed skips", [[msg(1)]], [msg(1)], "skip"],
  ])("%s", (_name, history, current, kind) => {
    const states = new SaveStates();
    for (const messages of history) {
      states.plan(body(messages), false);
      states.commit("p", "full");
    }
    const plan = states.plan(body(current, { savedAt: 99 }), false);
    expect(plan.kind).toBe(kind);
    if (plan.kind === "delta") expect(plan.delta).toEqual({ baseSeq: 0, messageDeltas: [{ msgId: 2, op: "set", message: msg(2, "changed") }], savedAt: 99 });
  });

  it("writes duplicate or missing ids whole and forgets the base", () => {
    const states = new SaveStates();
    states.plan(body([msg(1)]), false);
    states.commit("p", "full");
    expect(states.plan(body([msg(3), msg(3)]), false).kind).toBe("full");
    expect(states.peek("p")!.primed).toBe(false);
    expect(states.plan(body([{ type: "user", content: "" }]), false).kind).toBe("full");
  });

  it("sends deletes, the new order and the header only when they changed", () => {
    const states = new SaveStates();
    states.plan(body([msg(1), msg(2), msg(3)]), false);
    states.commit("p", "full");
    const plan = states.plan(body([msg(3), msg(1)], { title: "nouveau", savedAt: 5 }), false);
    expect(plan).toEqual({
      kind: "delta",
      delta: { baseSeq: 0, messageDeltas: [{ msgId: 2, op: "delete" }], order: [3, 1], meta: { convId: "p", title: "nouveau", savedAt: 5 }, savedAt: 5 },
    });
    states.commit("p", "delta");
    expect(states.peek("p")!.seq).toBe(1);
  });

  it("always resends a message nested deeper than twelve levels", () => {
    let deep: any = { leaf: 1 };
    for (let i = 0; i < 12; i++) deep = { deep };
    expect(deepEqual(deepCopy(deep), deep)).toBe(false);
    expect(deepEqual(deepCopy({ a: [1, { b: 2 }], u: undefined }), { a: [1, { b: 2 }] })).toBe(true);
    const states = new SaveStates();
    const m = { ...msg(1), deep };
    states.plan(body([m]), false);
    states.commit("p", "full");
    expect(states.plan(body([m]), false).kind).toBe("delta");
  });

  it("keeps 32 states, dropping the least recently used", () => {
    const states = new SaveStates();
    for (let i = 0; i < 33; i++) states.get(`c${i}`);
    expect(states.size).toBe(32);
    expect(states.peek("c0")).toBeUndefined();
  });
});

describe("writes against the back end", () => {
  it("takes the delta path after the first whole save, and falls back to a whole save on resync", async () => {
    save("a", [msg(1), msg(2, "v1", "assistant")]);
    await vi.advanceTimersByTimeAsync(400);
    save("a", [msg(1), msg(2, "v2", "assistant")]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(writes().map((c) => c.cmd)).toEqual(["conv_save", "conv_save_delta"]);
    expect(JSON.parse((writes()[1]!.args as any).delta).messageDeltas).toEqual([{ msgId: 2, op: "set", message: msg(2, "v2", "assistant") }]);
    disk.failNext.push("resync_required: document illisible");
    save("a", [msg(1), msg(2, "v3", "assistant")]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(writes().map((c) => c.cmd)).toEqual(["conv_save", "conv_save_delta", "conv_save_delta", "conv_save"]);
    expect(disk.files.get("a").messages[1].content).toBe("v3");
  });

  it("writes a conversation read from its file as a delta of what changed, never its messages again", async () => {
    const stored = { version: 4, convId: "r", title: "Question", messageIndex: 0, messages: [msg(1, "Question"), msg(2, "Réponse", "assistant")], nextMsgId: 3, savedAt: 5, model: "m", systemPrompt: "sys", lastMessageAt: 1002 };
    disk.files.set("r", structuredClone(stored));
    await ensureConversationBodyLoaded("r");
    save("r", stored.messages);
    await vi.advanceTimersByTimeAsync(400);
    expect(writes().map((c) => c.cmd)).toEqual(["conv_save_delta"]);
    expect(JSON.parse((writes()[0]!.args as any).delta)).toMatchObject({ baseSeq: 0, messageDeltas: [] });
    save("r", [...stored.messages, msg(3, "Suite")]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(writes().map((c) => c.cmd)).toEqual(["conv_save_delta", "conv_save_delta"]);
    expect(JSON.parse((writes()[1]!.args as any).delta).messageDeltas).toEqual([{ msgId: 3, op: "set", message: msg(3, "Suite") }]);
    // The file holds what a whole write would have.
    const { savedAt: _s, ...file } = disk.files.get("r");
    const { savedAt: _w, ...whole } = JSON.parse(JSON.stringify(getPersistedConversationById("r")));
    expect(file).toEqual(whole);
  });

  it("sends a read conversation changed just before the page goes at once", async () => {
    disk.files.set("q", { version: 4, convId: "q", title: "q", messageIndex: 0, messages: [msg(1)], nextMsgId: 2, savedAt: 5 });
    await ensureConversationBodyLoaded("q");
    save("q", [msg(1), msg(2, "modifié")]);
    flushPendingSaves();
    expect(writes().map((c) => c.cmd)).toEqual(["conv_save_delta"]);
    await awaitPendingDiskWrites();
    expect(disk.files.get("q").messages).toEqual([msg(1), msg(2, "modifié")]);
  });

  it("writes a read conversation whole when its ids allow no delta, or when the back end's base moved on", async () => {
    disk.files.set("d", { version: 4, convId: "d", title: "d", messageIndex: 0, messages: [msg(1), msg(1, "bis")], nextMsgId: 2, savedAt: 5 });
    await ensureConversationBodyLoaded("d");
    save("d", [msg(1), msg(2, "bis")]);
    await vi.advanceTimersByTimeAsync(400);
    expect(writes().map((c) => (c.args as any).convId + " " + c.cmd)).toEqual(["d conv_save"]);
    disk.files.set("m", { version: 4, convId: "m", title: "m", messageIndex: 0, messages: [msg(1)], nextMsgId: 2, savedAt: 5 });
    await ensureConversationBodyLoaded("m");
    disk.failNext.push("resync_required: base 0 attendue 3");
    save("m", [msg(1), msg(2)]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(writes().slice(1).map((c) => c.cmd)).toEqual(["conv_save_delta", "conv_save"]);
    expect(disk.files.get("m").messages).toEqual([msg(1), msg(2)]);
  });

  it("reports other failures as an error checkpoint and saves whole next time", async () => {
    const reported: string[] = [];
    configureChatPorts({ reportErrorCheckpoint: (cp, message) => void reported.push(`${cp} ${message}`) });
    disk.failNext.push("disque plein");
    save("a", [msg(1)]);
    await vi.advanceTimersByTimeAsync(400);
    expect(reported).toEqual(["chat.conv_save_disk_failed mode=full conv_id=a error=disque plein"]);
    save("a", [msg(1), msg(2)]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(writes().map((c) => c.cmd)).toEqual(["conv_save", "conv_save"]);
  });

  it("lists saves in flight and keeps the latencies", async () => {
    let answer!: () => void;
    shell.on("conv_save", () => new Promise<void>((r) => (answer = r)));
    save("a", [msg(1)]);
    await vi.advanceTimersByTimeAsync(300);
    expect(listInFlightSaves()).toEqual([{ convId: "a", issuedAt: 1_000_300, bytes: expect.any(Number) }]);
    await vi.advanceTimersByTimeAsync(700);
    answer();
    await vi.advanceTimersByTimeAsync(0);
    expect(listInFlightSaves()).toEqual([]);
    expect(worstRecentSaveLatency()).toBe(700);
  });
});

describe("bodies, restore and hydration", () => {
  it("evicts the least recently used body, never a pinned one, beyond 24 bodies", () => {
    setConvPinPredicate((id) => id === "c0");
    for (let i = 0; i <= MAX_RESIDENT_BODIES; i++)
      persistConversationBody({ version: 4, convId: `c${i}`, title: "", messageIndex: 0, messages: [msg(1)], nextMsgId: 2, savedAt: i });
    expect(getConversationCacheStats()).toMatchObject({ bodies: 24, maxBodies: 24, maxBodyBytesEstimated: 33_554_432 });
    expect(getPersistedConversationById("c0")).not.toBeNull();
    expect(getPersistedConversationById("c1")).toBeNull();
  });

  it("counts a long body's size, and drops older bodies past the byte bound but never the newest", async () => {
    const big = (convId: string, n: number) => ({ version: 4 as const, convId, title: convId, messageIndex: 0, messages: Array.from({ length: n }, (_, i) => msg(i + 1, "x".repeat(1000))), nextMsgId: n + 1, savedAt: 1 });
    const first = big("b1", 9000);
    persistConversationBody(first);
    await vi.waitFor(async () => {
      await vi.advanceTimersByTimeAsync(10);
      expect(getConversationCacheStats().bodyBytesEstimated).toBe(estimatePayloadBytes(first));
    });
    expect(estimatePayloadBytes(first)).toBe(2 * JSON.stringify(first).length);
    persistConversationBody(big("b2", 9000));
    await vi.waitFor(async () => {
      await vi.advanceTimersByTimeAsync(10);
      expect(getPersistedConversationById("b1")).toBeNull();
    });
    expect(getPersistedConversationById("b2")).not.toBeNull();
  });

  it("migrates the legacy store once, shared by concurrent callers, and then preloads", async () => {
    localStorage.setItem("zentrova.convIndex", JSON.stringify({ ids: ["old"] }));
    localStorage.setItem("zentrova.conv.old", JSON.stringify({ convId: "old", version: 3, title: "Ancienne", messages: [msg(1)] }));
    localStorage.setItem("zentrova.restoreOnReload", JSON.stringify({ convIds: ["old", 3] }));
    await Promise.all([prepareConversationRestore(), prepareConversationRestore()]);
    await prepareConversationRestore();
    expect(shell.callsOf("conv_is_migrated")).toHaveLength(1);
    expect(shell.callsOf("conv_import_legacy")).toHaveLength(1);
    expect(shell.callsOf("conv_mark_migrated")).toHaveLength(1);
    expect(getPersistedConversationById("old")).toMatchObject({ version: 4, title: "Ancienne" });
    expect(localStorage.getItem("zentrova.restoreOnReload")).not.toBeNull();
  });

  it("a failed migration fails every caller and hydration falls back to the legacy store", async () => {
    shell.on("conv_is_migrated", () => {
      throw "disque absent";
    });
    localStorage.setItem("zentrova.conversations", JSON.stringify({ conversations: [{ convId: "v2", title: "Deux", messages: [msg(1)] }] }));
    await expect(prepareConversationRestore()).rejects.toBe("disque absent");
    await hydrateConversationsFromDisk();
    expect(isConversationIndexReady()).toBe(true);
    expect(listConversations().map((c) => c.convId)).toEqual(["v2"]);
    expect(shell.callsOf("conv_is_migrated")).toHaveLength(1);
  });

  it("hydrates the metas from disk and lists starred first, then the most recent", async () => {
    disk.files.set("a", { convId: "a", title: "A", savedAt: 5, messages: [msg(1)] });
    disk.files.set("b", { convId: "b", title: "", savedAt: 9, messages: [msg(1)] });
    disk.files.set("empty", { convId: "empty", title: "E", savedAt: 9, messages: [] });
    await hydrateConversationsFromDisk();
    expect(listConversations().map((c) => [c.convId, c.title])).toEqual([
      ["b", "Nouvelle conversation"],
      ["a", "A"],
    ]);
    expect(getPersistedConversationById("a")).toBeNull();
    expect(await ensureConversationBodyLoaded("a")).toMatchObject({ convId: "a", version: 4 });
    // The listing is made once while nothing changes, and again after a star or a save.
    const first = listConversations();
    expect(listConversations()).toBe(first);
    await setConversationStarred("a", true);
    expect(listConversations().map((c) => [c.convId, c.starred])).toEqual([
      ["a", true],
      ["b", false],
    ]);
    persistConversationBody({ version: 4, convId: "c", title: "C", messageIndex: 0, messages: [msg(1)], savedAt: 20, lastMessageAt: 20 } as never);
    expect(listConversations().map((c) => c.convId)).toEqual(["a", "c", "b"]);
  });

  it("lists thousands of conversations starred first, then the most recent, equal times in the store's order", async () => {
    const listed = Array.from({ length: 3000 }, (_, i) => ({ convId: `c${i}`, title: `T${i}`, messageCount: 1, savedAt: 1, lastMessageAt: (i * 7919) % 500, messageIndex: 0, ...(i % 37 === 0 ? { starred: true } : {}) }));
    shell.on("conv_load_meta_all", () => listed);
    await hydrateConversationsFromDisk();
    const expected = [...listed].sort((a, b) => Number(!!b.starred) - Number(!!a.starred) || b.lastMessageAt - a.lastMessageAt).map((m) => m.convId);
    expect(listConversations().map((c) => c.convId)).toEqual(expected);
  });

  it("sanitizes a restored list: unfinished tools dropped, a pending gate kept, ids made unique", () => {
    const out = sanitizeRestoredMessages([
      { ...msg(7) },
      { ...msg(7, "bis") },
      { type: "assistant", content: "sans id" },
      { ...msg(8, "", "tool"), toolEvent: { name: "exec_bash", status: "running" } },
      { ...msg(9, "", "tool"), toolEvent: { name: "ask_user", status: "pending_approval" } },
    ]);
    expect(out.map((m) => [m.id, m.content])).toEqual([
      [7, "m7"],
      [10, "bis"],
      [11, "sans id"],
      [9, ""],
    ]);
  });

  it.each<[string, unknown, string]>([
    ["a number", 42, "42"],
    ["a boolean", false, "false"],
    ["null", null, ""],
    ["a text part list", [{ type: "text", text: "un" }, { type: "image" }, { type: "text", text: "deux" }], "un\ndeux"],
    ["a record", { texte: "x" }, '{"texte":"x"}'],
    ["text (the working twin)", "bonjour", "bonjour"],
  ])("turns stored content that is %s into text", (_label, content, shown) => {
    const [restored] = sanitizeRestoredMessages([{ id: 1, type: "assistant", content }]);
    expect(restored.content).toBe(shown);
  });

  it("drops stored entries that are not messages and reads a stored list that is not a list as empty", () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(sanitizeRestoredMessages([null, 3, "x", [1], { ...msg(1) }]).map((m) => m.id)).toEqual([1]);
    expect(sanitizeRestoredMessages({ 0: msg(1) })).toEqual([]);
  });
});

describe("images of deleted and stored conversations", () => {
  function memoryImages(ids: string[]) {
    const held = new Set(ids);
    const port: ImageStorePort = {
      putImage: async () => "",
      getImageRecord: async () => null,
      getImageBlob: async () => null,
      blobToBase64: async () => "",
      base64ToBlob: () => new Blob(),
      listImageIds: async () => [...held],
      deleteImage: async (id) => void held.delete(id),
      gcImages: async (keep) => {
        let n = 0;
        for (const id of [...held]) if (!keep.has(id)) n += Number(held.delete(id));
        return n;
      },
    };
    configureChatPorts({ images: port });
    return held;
  }
  const withImage = (id: number, imgId: string) => ({ ...msg(id), images: [{ imgId, media_type: "image/png", name: "p.png" }] });

  it("deleting a conversation keeps the pictures its copy still shows", async () => {
    const held = memoryImages(["shared", "own"]);
    const original = { version: 4 as const, convId: "orig", title: "", messageIndex: 0, messages: [withImage(1, "shared"), withImage(2, "own")], nextMsgId: 3, savedAt: 1 };
    persistConversationBody(original);
    persistConversationBody({ ...structuredClone(original), convId: "copy", messages: [withImage(1, "shared")] });
    await awaitPendingDiskWrites();
    await vi.advanceTimersByTimeAsync(2000);
    await deleteConversationById("orig");
    expect([...held]).toEqual(["shared"]);
    expect(disk.files.has("orig")).toBe(false);
  });

  it("the clean-up keeps images of a pending snapshot and skips the run when a conversation is unreadable", async () => {
    const held = memoryImages(["pending-img", "orphan", "stored-img"]);
    disk.files.set("s", { convId: "s", title: "", savedAt: 1, messages: [withImage(1, "stored-img")] });
    await hydrateConversationsFromDisk();
    save("p", [withImage(1, "pending-img")]);
    expect(await runImagesGc()).toEqual({ scanned: 3, dropped: 1 });
    expect([...held].sort()).toEqual(["pending-img", "stored-img"]);

    localStorage.removeItem("zentrova.imagesGcLastAt");
    held.add("orphan");
    shell.on("conv_load_one", ({ convId }) => {
      if (convId === "s") throw "JSON illisible";
      return null;
    });
    expect(await runImagesGc()).toBeNull();
    expect(held.has("orphan") && held.has("stored-img")).toBe(true);
  });
});

describe("estimatePayloadBytes", () => {
  const cyclic: Record<string, unknown> = {};
  cyclic.self = cyclic;
  it.each([
    ["an object", { a: 1 }, 14],
    ["an accented text", "é", 6],
    ["an empty list", [], 4],
    ["null", null, 8],
    ["undefined", undefined, 0],
    ["a cycle", cyclic, 0],
    ["a big integer", { n: 10n }, 0],
  ])("%s", (_label, value, bytes) => expect(estimatePayloadBytes(value)).toBe(bytes));
});
