import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dispatchShellEvent } from "$lib/bridge";
import { installFakeShell, MemoryStorage, type FakeShell } from "$lib/testing/fakeShell";
import { configureChatPorts } from "$features/chat";
import {
  composerMicState,
  getCaptureProducer,
  getMicState,
  releaseMic,
  resetMicSessionForTests,
  startDictationCapture,
  stopDictationCapture,
  type CaptureHandlers,
  type MicSessionState,
} from "./micSession";

// The web view's audio graph, reduced to what the session touches; the test plays the worklet.
class FakePort {
  posted: unknown[] = [];
  onmessage: ((e: { data: unknown }) => void) | null = null;
  postMessage(m: unknown) {
    this.posted.push(m);
  }
}
let nodes: Array<{ port: FakePort }> = [];
class FakeNode {
  port = new FakePort();
  constructor() {
    nodes.push(this);
  }
  disconnect() {}
}
class FakeContext {
  state = "running";
  audioWorklet = { addModule: async () => {} };
  async resume() {}
  async close() {}
  addEventListener() {}
  createMediaStreamSource() {
    return { connect() {} };
  }
  createAnalyser() {
    return {};
  }
}
const track = { readyState: "live", label: "Micro", muted: false, enabled: true, addEventListener() {}, stop() {} };
const stream = { getAudioTracks: () => [track], getTracks: () => [track] };

const loud = (n = 5120) => Array.from({ length: n }, (_, i) => (i % 2 ? 900 : -900));
const quiet = (n = 5120) => new Array<number>(n).fill(0);
const pcm = (samples: number[]) => dispatchShellEvent("voxtral:pcm", samples);
const workletPcm = (samples: number[]) => nodes.at(-1)!.port.onmessage!({ data: { type: "pcm", buffer: new Int16Array(samples).buffer } });
const flush = async () => {
  for (let i = 0; i < 100; i++) await Promise.resolve();
};

let shell: FakeShell;
let storage: MemoryStorage;
let reports: string[];
let states: MicSessionState[];

function recorder() {
  const log: string[] = [];
  const handlers: CaptureHandlers = {
    onChunk: (c) => log.push("chunk:" + Array.from(new Int16Array(c).slice(0, 3)).join(",")),
    onError: (m, code) => log.push("error:" + code),
    onCaptureStart: (ms) => log.push("start:" + ms),
    onCaptureDiagnostic: (d) => log.push(`diag:${d.reason}:${d.recovered}`),
    onMaxDuration: () => log.push("max"),
  };
  return { log, handlers };
}

beforeEach(async () => {
  vi.useFakeTimers();
  storage = new MemoryStorage({ "zentrova.perms.userConsented.microphone": "1" });
  vi.stubGlobal("localStorage", storage);
  vi.stubGlobal("AudioContext", FakeContext);
  vi.stubGlobal("AudioWorkletNode", FakeNode);
  vi.stubGlobal("navigator", { mediaDevices: { getUserMedia: async () => stream }, userAgent: "Linux" });
  nodes = [];
  reports = [];
  configureChatPorts({ reportErrorCheckpoint: (c) => void reports.push(c) });
  shell = installFakeShell({
    audio_capture_adopt_dictation_press: () => ({ adopted: false }),
    audio_capture_start_cold: () => null,
    audio_capture_warm: () => null,
    audio_capture_start: () => null,
    audio_capture_stop: () => null,
    audio_capture_release: () => null,
    audio_capture_set_press_allowed: () => null,
    audio_capture_keepalive: () => null,
  });
  resetMicSessionForTests();
  states = [];
  const { onMicStateChange } = await import("./micSession");
  onMicStateChange((s) => states.push(s));
});
afterEach(() => {
  shell.uninstall();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("the composer's view of the session's states", () => {
  it.each([
    ["idle", "idle"],
    ["warming", "warming"],
    ["warm", "warm"],
    ["arming", "arming"],
    ["transcribing", "transcribing"],
    ["recovering", "recovering"],
    ["releasing", "idle"],
  ] as const)("%s shows as %s", (state, shown) => expect(composerMicState(state)).toBe(shown));
});

describe("adopting a shortcut press", () => {
  it("delivers the capture start, then the adopted audio, then what waited, then live chunks", async () => {
    shell.on("audio_capture_adopt_dictation_press", () => ({ adopted: true, capture_start_delay_ms: 40, capture_start_age_ms: 340, pcm: [7, 7, 7] }));
    const { log, handlers } = recorder();
    const started = startDictationCapture(handlers);
    await flush();
    pcm([1, 1, 1]);
    pcm([2, 2, 2]);
    await started;
    pcm([3, 3, 3]);
    expect(log).toEqual(["start:340", "chunk:7,7,7", "chunk:1,1,1", "chunk:2,2,2", "chunk:3,3,3"]);
    expect(shell.callsOf("audio_capture_start")).toHaveLength(0);
    expect(getMicState()).toBe("transcribing");
  });
});

describe("the watchdog", () => {
  it("reports 2,500 ms of silence, recovers once on the page producer, and ends with no sound when that stays silent", async () => {
    const { log, handlers } = recorder();
    await startDictationCapture(handlers);
    for (let i = 0; i < 8; i++) pcm(quiet());
    await flush();
    expect(reports).toEqual(["voxtral.capture_silent"]);
    expect(shell.callsOf("audio_capture_release")).toHaveLength(1);
    expect(getCaptureProducer()).toEqual({ producer: "worklet", switched: true });
    expect(nodes.at(-1)!.port.posted).toEqual(["start"]);
    workletPcm(quiet());
    await vi.advanceTimersByTimeAsync(2500);
    expect(reports).toEqual(["voxtral.capture_silent", "voxtral.capture_silent"]);
    expect(log.filter((l) => l.startsWith("error"))).toEqual(["error:mic_no_audio"]);
    expect(getMicState()).toBe("warm");
  });

  it("after sound stopped flowing: recovering, stalled, then recovered on the first audible chunk", async () => {
    const { log, handlers } = recorder();
    await startDictationCapture(handlers);
    pcm(loud());
    expect(getMicState()).toBe("transcribing");
    await vi.advanceTimersByTimeAsync(2500);
    expect(states).toContain("recovering");
    expect(reports).toEqual(["voxtral.capture_stalled"]);
    expect(getMicState()).toBe("recovering");
    workletPcm(loud());
    expect(reports).toEqual(["voxtral.capture_stalled", "voxtral.capture_recovered"]);
    expect(getMicState()).toBe("transcribing");
    expect(log).toContain("diag:pcm-stalled:false");
    expect(log).toContain("diag:recovered:true");
    expect(log.some((l) => l.startsWith("error"))).toBe(false);
  });
});

describe("stopping and limits", () => {
  it("completes with timed-out true 300 ms after a stop that gets no tail", async () => {
    const { handlers } = recorder();
    await startDictationCapture(handlers);
    pcm(loud());
    const done: boolean[] = [];
    stopDictationCapture((t) => done.push(t));
    await vi.advanceTimersByTimeAsync(299);
    expect(done).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toEqual([true]);
    expect(getMicState()).toBe("warm");
  });

  it("completes with timed-out false on the tail", async () => {
    const { handlers } = recorder();
    await startDictationCapture(handlers);
    pcm(loud());
    const done: boolean[] = [];
    stopDictationCapture((t) => done.push(t));
    dispatchShellEvent("voxtral:pcm-tail-done", null);
    expect(done).toEqual([false]);
  });

  it("calls the maximum-duration handler at 120 s", async () => {
    const { log, handlers } = recorder();
    await startDictationCapture(handlers);
    // Sound keeps flowing so that the watchdog stays quiet.
    for (let t = 0; t < 120_000; t += 2000) {
      pcm(loud());
      await vi.advanceTimersByTimeAsync(2000);
    }
    expect(log.filter((l) => l === "max")).toHaveLength(1);
  });

  it("with native capture off uses the page producer only, without pre-roll", async () => {
    storage.setItem("zentrova.nativeCapture", "0");
    const { log, handlers } = recorder();
    await startDictationCapture(handlers);
    expect(shell.calls.map((c) => c.cmd).filter((c) => c.startsWith("audio_capture_") && c !== "audio_capture_set_press_allowed")).toEqual([]);
    expect(getCaptureProducer().producer).toBe("worklet");
    workletPcm([5, 5, 5]);
    expect(log).toEqual(["chunk:5,5,5"]);
  });
});

describe("the focus pre-warm switch", () => {
  it.each([
    ["off", null, "audio_capture_start_cold", 1],
    ["on", "true", "audio_capture_warm", 0],
  ])("%s: warms with the matching command and releases %s", async (_n, value, command, releases) => {
    if (value) storage.setItem("zentrova.voicePrewarm.focusPreroll", value);
    const { handlers } = recorder();
    await startDictationCapture(handlers);
    expect(shell.callsOf(command)).toHaveLength(1);
    pcm(loud());
    stopDictationCapture(() => {});
    dispatchShellEvent("voxtral:pcm-tail-done", null);
    await vi.advanceTimersByTimeAsync(2500);
    expect(shell.callsOf("audio_capture_release")).toHaveLength(releases);
    expect(getMicState()).toBe(releases ? "idle" : "warm");
    await releaseMic();
  });
});

describe("injected audio", () => {
  it("replaces the captured chunks with the clip, zero-padded, then ends the dictation as a release", async () => {
    const { armInjectedAudio, resetInjectedAudioForTests } = await import("../dictation-door/injectedAudio");
    const released: unknown[] = [];
    const { listen } = await import("$lib/bridge");
    const off = await listen("global-shortcut:dictation", (e) => void released.push(e.payload));
    const { emit } = await import("$lib/bridge");
    const clip = new Uint8Array(new Int16Array([9, 9, 9, 9, 9]).buffer);
    armInjectedAudio(clip, () => void emit("global-shortcut:dictation", "released"));
    const { log, handlers } = recorder();
    await startDictationCapture(handlers);
    pcm([1, 1, 1]);
    pcm([2, 2, 2]);
    pcm([3, 3, 3]);
    await flush();
    expect(log.filter((l) => l.startsWith("chunk"))).toEqual(["chunk:9,9,9", "chunk:9,9,0", "chunk:3,3,3"]);
    expect(released).toEqual(["released"]);
    off();
    resetInjectedAudioForTests();
  });
});
