import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startMakerApi, sseChunks, textReplyEvents, type MakerApiStandIn } from "../../../../tests/standins/maker-api/server.mjs";
import { resetApiKeyForTests, setChatApiBaseForTests } from "$features/chat";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { createPickSession, localLaneAction, timeNetMs, type PickRow } from "./dictationPickSession";

const realTimeout = globalThis.setTimeout;
async function until(cond: () => boolean, what: string): Promise<void> {
  const end = Date.now() + 3000;
  while (!cond()) {
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise((r) => realTimeout(r, 5));
  }
}

it.each([
  [0, 3000],
  [16000 * 10, 4000],
])("the time net for %i samples is %i ms", (samples, ms) => expect(timeNetMs(samples)).toBe(ms));

it.each([
  ["local-stt helper unavailable: set ZENTROVA_STT_LOCAL_BIN or install zentrova-stt-local beside the executable", true],
  ["local indispo : local-stt helper not found at ZENTROVA_STT_LOCAL_BIN=/x", true],
  ["délai dépassé (30 s)", false],
  [undefined, false],
])("the local lane's fix hint for %s", (note, offered) => {
  const action = localLaneAction(note);
  expect(action?.label).toBe(offered ? "Activer Parakeet" : undefined);
  if (offered) expect(action!.command).toContain("ZENTROVA_STT_LOCAL_BIN=");
});

describe("the pick session against the stand-in", () => {
  let api: MakerApiStandIn;
  let shell: FakeShell;
  beforeAll(async () => {
    api = await startMakerApi();
  });
  afterAll(() => api.close());
  beforeEach(() => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    setChatApiBaseForTests(api.url);
    resetApiKeyForTests();
    api.requests.length = 0;
    shell = installFakeShell({ shared_api_key_read: () => "clé-pick-0000" });
  });
  afterEach(() => {
    shell.uninstall();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
  const open = (extra = {}) => {
    let rows: PickRow[] = [];
    const pick = createPickSession({ dictationId: "d-9", localReady: () => Promise.resolve(false), fanout: { enabled: false }, onChange: (r) => (rows = r), ...extra });
    return { pick, rows: () => rows };
  };

  it("keeps its rows in order and reuses an interim answer whose prompt is identical", async () => {
    api.queue("/ai/proxy", { chunks: sseChunks(textReplyEvents(["Bonjour."])) });
    const { pick, rows } = open({ biasingEnabled: true, glossary: "Zentrova" });
    expect(rows().map((r) => r.id)).toEqual(["voxtral-raw", "voxtral-batch-raw", "voxtral-batch-biasing"]);
    pick.onBrutFinal("bonjour");
    await vi.advanceTimersByTimeAsync(2000);
    await until(() => rows().find((r) => r.id === "final-llm")?.provisional === true && rows().find((r) => r.id === "final-llm")?.status === "ok", "interim answer");
    expect(api.dictationRequests()).toHaveLength(1);
    pick.onClip([], 0);
    await until(() => rows().filter((r) => r.id.startsWith("voxtral-batch")).every((r) => r.status === "error"), "batch rows");
    await vi.advanceTimersByTimeAsync(450);
    await until(() => rows().find((r) => r.id === "final-llm")?.provisional === false, "final");
    const final = rows().find((r) => r.id === "final-llm")!;
    expect([final.text, final.note]).toEqual(["Bonjour.", "mistral-small-latest · réutilise le palier (prompt identique)"]);
    expect(api.dictationRequests()).toHaveLength(1);
    expect(api.dictationRequests()[0]!.json.conv_id).toBe("stt-final-reconcile-d-9");
    pick.dispose();
  });

  it("forces the final at the time net when a lane never answers, and calls the model once", async () => {
    api.queue("/ai/proxy", { chunks: sseChunks(textReplyEvents(["Salut."])) });
    api.queue("/ai/transcribe/batch", { hang: true });
    const events: Array<{ line: string; phase: string; note?: string }> = [];
    const { pick, rows } = open({ interim: false, onTimelineEvent: (e: { line: string; phase: string; note?: string }) => events.push(e) });
    pick.setLivePreview("salut");
    pick.onBrutFinal("salut");
    pick.onClip([new Int16Array(16000 * 10).buffer], 0);
    await vi.advanceTimersByTimeAsync(3999);
    expect(rows().find((r) => r.id === "final-llm")).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    await until(() => rows().find((r) => r.id === "final-llm")?.status === "ok", "final");
    expect(rows().find((r) => r.id === "final-llm")!.text).toBe("Salut.");
    expect(api.dictationRequests()).toHaveLength(1);
    expect(events.find((e) => e.line === "sources" && e.phase === "end")?.note).toBe("filet de temps — 1 voie(s) sans verdict");
    pick.dispose();
    expect(events.filter((e) => e.note === "pipeline abandonné").map((e) => e.line)).toEqual([]);
  });

  it("offers to enable Parakeet when the local batch names the missing helper", async () => {
    shell.uninstall();
    shell = installFakeShell({
      shared_api_key_read: () => "clé-pick-0000",
      stt_local_transcribe: () => {
        throw new Error("local-stt helper unavailable: set ZENTROVA_STT_LOCAL_BIN or install zentrova-stt-local beside the executable");
      },
    });
    api.queue("/ai/proxy", { chunks: sseChunks(textReplyEvents(["Salut."])) });
    const { pick, rows } = open({ interim: false, localReady: () => Promise.resolve(true) });
    pick.onBrutFinal("salut");
    pick.onClip([new Int16Array(1600).buffer], 0);
    await until(() => rows().find((r) => r.id === "local-batch")?.status === "error", "local batch");
    expect(rows().find((r) => r.id === "local-batch")!.action).toMatchObject({ label: "Activer Parakeet" });
    pick.dispose();
  });
});
