import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  collectLegacyConversations,
  createUserMessage,
  createErrorMessage,
  humanizeErrorMessage,
  newConversationRecord,
  peekNextMsgId,
  renameConversation,
  resetRecordsForTests,
  runImagesGc,
  ensureImagesMigrated,
  turnStopReasonFromStreamOutcome,
  createAssistantMessage,
} from "./records";
import { configureChatPorts, ports, type ConversationsPort, type ImageStorePort } from "./ports";

class MemoryStorage {
  map = new Map<string, string>();
  getItem(k: string) {
    return this.map.has(k) ? this.map.get(k)! : null;
  }
  setItem(k: string, v: string) {
    this.map.set(k, v);
  }
  removeItem(k: string) {
    this.map.delete(k);
  }
}

let storage: MemoryStorage;
const saved = { ...ports };
beforeEach(() => {
  storage = new MemoryStorage();
  (globalThis as any).localStorage = storage;
  resetRecordsForTests();
});
afterEach(() => {
  delete (globalThis as any).localStorage;
  configureChatPorts(saved);
});

describe("message records", () => {
  it("numbers messages from one page-wide counter", () => {
    const a = createUserMessage("salut");
    const b = createAssistantMessage();
    expect([a.id, b.id]).toEqual([1, 2]);
    expect(b).toMatchObject({ type: "assistant", content: "", streaming: true });
    expect(newConversationRecord("c").nextMsgId).toBe(peekNextMsgId());
    expect(newConversationRecord("c")).toMatchObject({ version: 4, title: "Nouvelle conversation", messageIndex: 0, messages: [] });
  });

  it("attaches only the dictation snapshots found in the text, and drops them all", () => {
    let pending = [
      { retainedText: "bonjour", snapshot: "s1" },
      { retainedText: "absent", snapshot: "s2" },
    ];
    configureChatPorts({ takeDictationSnapshots: () => pending.splice(0) });
    expect(createUserMessage("bonjour à tous").dictation).toEqual(["s1"]);
    expect(pending).toEqual([]);
    expect(createUserMessage("bonjour").dictation).toBeUndefined();
  });

  it.each([
    ["Codex HTTP error: 503 upstream", "OpenAI indisponible temporairement — réessaie dans quelques secondes.\n(détail technique : Codex HTTP error: 503 upstream)"],
    ["Codex HTTP error: 400", "Codex HTTP error: 400"],
    ["peer closed connection without sending", "Connexion interrompue par OpenAI avant la fin de la réponse — réessaie.\n(détail technique : peer closed connection without sending)"],
    // The texts the back end's `oauth_openai_call` fails with (asserted in its native tests).
    ['Codex responses a échoué : 401 Unauthorized — {"detail":"expired"}', 'Codex responses a échoué : 401 Unauthorized — {"detail":"expired"}'],
    ["Codex responses a échoué : 503 Service Unavailable — upstream busy", "OpenAI indisponible temporairement — réessaie dans quelques secondes.\n(détail technique : Codex responses a échoué : 503 Service Unavailable — upstream busy)"],
    ["Codex responses a échoué : 429 Too Many Requests — slow down", "Codex responses a échoué : 429 Too Many Requests — slow down"],
    ["Codex HTTP error: 403 forbidden", "Session OpenAI expirée — reconnecte-toi via le toggle CDX.\n(détail technique : Codex HTTP error: 403 forbidden)"],
    ["codex http error: 429", "Quota OpenAI atteint — patiente ou bascule sur un autre modèle.\n(détail technique : codex http error: 429)"],
  ])("humanizes %j", (raw, shown) => {
    expect(humanizeErrorMessage(raw)).toBe(shown);
    expect(createErrorMessage(raw, "E1")).toMatchObject({ content: shown, errorCode: "E1" });
  });

  it.each([
    ["ok", "completed"],
    ["aborted_user", "user_interrupted"],
    ["idle_timeout", "idle_timeout"],
    ["http_503", "http_error"],
    ["repetition_loop", "unknown"],
  ])("outcome %s finishes as %s", (o, r) => expect(turnStopReasonFromStreamOutcome(o)).toBe(r));
});

function memoryConversations(records: Record<string, any>, metas: Record<string, any> = {}) {
  const saves: any[] = [];
  const port: ConversationsPort = {
    meta: (id) => metas[id],
    setMeta: (id, m) => (metas[id] = m),
    loaded: (id) => records[id],
    load: async (id) => records[id],
    scheduleSave: (r) => saves.push(structuredClone(r)),
    autoTitle: () => "Titre auto",
    allRecords: async () => Object.values(records),
  };
  return { port, saves };
}

describe("renaming", () => {
  it("never lets an automatic title replace the user's", () => {
    const { port, saves } = memoryConversations({ c: { convId: "c", title: "Mien", titleSource: "manual", messages: [] } });
    configureChatPorts({ conversations: port });
    const events: any[] = [];
    const target = new EventTarget();
    target.addEventListener("zentrova:conv-renamed", (e) => events.push((e as CustomEvent).detail));
    (globalThis as any).dispatchEvent = (e: Event) => target.dispatchEvent(e);
    try {
      renameConversation("c", "Auto", "auto");
      renameConversation("c", "  ", "manual");
    } finally {
      delete (globalThis as any).dispatchEvent;
    }
    expect(saves).toHaveLength(1);
    expect(saves[0]).toMatchObject({ title: "Titre auto" });
    expect(saves[0].titleSource).toBeUndefined();
    expect(events).toEqual([{ convId: "c", title: "Titre auto", source: null }]);
  });
});

describe("old layouts", () => {
  it("collects each conversation once, the third layout first, without dictation errors", () => {
    storage.setItem("zentrova.convIndex", JSON.stringify({ ids: ["a", 3, "b"] }));
    storage.setItem("zentrova.conv.a", JSON.stringify({ convId: "a", title: "v3", messages: [{ type: "error", content: "Dictée : micro" }, { type: "user", content: "x" }] }));
    storage.setItem("zentrova.conv.b", "{pas du json");
    storage.setItem("zentrova.conversations", JSON.stringify({ conversations: [{ convId: "a", title: "v2", messages: [] }, { convId: "c", title: "c", messages: [] }, { title: "sans id", messages: [] }] }));
    storage.setItem("zentrova.currentConversation", JSON.stringify({ convId: "d", messages: [{ type: "user", content: "vieux" }] }));
    const out = collectLegacyConversations(() => "auto");
    expect(out.map((r) => [r.convId, r.title, r.version])).toEqual([
      ["a", "v3", 4],
      ["c", "c", 4],
      ["d", "auto", 4],
    ]);
    expect(out[0]!.messages).toEqual([{ type: "user", content: "x" }]);
    expect(out[2]).toMatchObject({ messageIndex: 0, nextMsgId: 1 });
  });
});

describe("images", () => {
  function memoryImages(ids: string[]) {
    const held = new Set(ids);
    const port: ImageStorePort = {
      putImage: async () => {
        const id = "img" + (held.size + 1);
        held.add(id);
        return id;
      },
      getImageBlob: async () => null,
      blobToBase64: async () => "",
      base64ToBlob: (d, t) => new Blob([d], { type: t }),
      listImageIds: async () => [...held],
      deleteImage: async (id) => held.delete(id),
      getImageRecord: async () => null,
      gcImages: async (keep) => {
        let n = 0;
        for (const id of [...held]) if (!keep.has(id)) n += Number(held.delete(id));
        return n;
      },
    };
    return { port, held };
  }

  it("moves inline images of the third layout into the image store, once per page", async () => {
    const { port } = memoryImages([]);
    configureChatPorts({ images: port });
    storage.setItem("zentrova.convIndex", JSON.stringify({ ids: ["a"] }));
    storage.setItem("zentrova.conv.a", JSON.stringify({ convId: "a", version: 3, messages: [{ type: "user", images: [{ data: "QUJD", media_type: "image/png", name: "p.png" }] }] }));
    const p = ensureImagesMigrated();
    expect(ensureImagesMigrated()).toBe(p);
    await p;
    const rec = JSON.parse(storage.getItem("zentrova.conv.a")!);
    expect(rec.version).toBe(4);
    expect(rec.messages[0].images).toEqual([{ imgId: "img1", media_type: "image/png", name: "p.png" }]);
  });

  it("reads no conversation when no image is stored", async () => {
    const { port } = memoryImages([]);
    const { port: convs } = memoryConversations({ x: { convId: "x", messages: [] } });
    const allRecords = vi.spyOn(convs, "allRecords");
    configureChatPorts({ images: port, conversations: convs });
    expect(await runImagesGc()).toEqual({ scanned: 0, dropped: 0 });
    expect(allRecords).not.toHaveBeenCalled();
  });

  it("keeps images a stored conversation references and runs at most once a day", async () => {
    const { port, held } = memoryImages(["keep", "orphan"]);
    const { port: convs } = memoryConversations({ x: { convId: "x", messages: [{ images: [{ imgId: "keep" }] }] } });
    configureChatPorts({ images: port, conversations: convs });
    expect(await runImagesGc()).toEqual({ scanned: 2, dropped: 1 });
    expect([...held]).toEqual(["keep"]);
    expect(await runImagesGc()).toBeNull();
  });
});
