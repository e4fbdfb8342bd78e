// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../testing/fakeShell.ts";
import {
  configureErrorReporter,
  disableTelemetry,
  enableTelemetry,
  getTelemetryInstallId,
  logSlowInteraction,
  reportManualError,
  resetErrorReporterForTests,
  resetTelemetryInstallId,
  startErrorReporting,
  submitErrorReport,
  TELEMETRY_QUEUE_KEY,
  type OptInStatus,
} from "./index.ts";

let shell: FakeShell;
let optIn: OptInStatus;
let posts: Array<{ url: string; init: RequestInit; body: Record<string, any> }>;
let answer: () => Promise<Response>;

const setOnline = (on: boolean) => Object.defineProperty(navigator, "onLine", { configurable: true, get: () => on });
const queued = (): Record<string, any>[] => JSON.parse(localStorage.getItem(TELEMETRY_QUEUE_KEY) ?? "[]");

beforeEach(() => {
  localStorage.clear();
  setOnline(true);
  optIn = "true";
  posts = [];
  answer = async () => new Response(null, { status: 204 });
  shell = installFakeShell({
    telemetry_os_info: () => ({ arch: "x86_64", os: "linux", os_version: "" }),
    flush_pending_panics: () => [],
    flush_pending_native_crashes: () => [],
  });
  configureErrorReporter({
    optIn: () => optIn,
    apiBase: () => "http://127.0.0.1:8001/",
    apiKey: () => "zk_live_key_0123456789",
    clientVersion: "zvd_1.0.663",
    fetch: async (url, init) => {
      posts.push({ url, init, body: JSON.parse(String(init.body)) });
      return answer();
    },
  });
});
afterEach(() => {
  resetErrorReporterForTests();
  shell.uninstall();
});

describe("error reports", () => {
  it("sends one filtered report with the environment, the key as bearer and the install id", async () => {
    const sent = await reportManualError("updater.check_failed", "GET /x?api_key=abcd1234efgh failed for /home/anna", "Error: x\n    at f (/home/anna/app.js:1:2)");
    expect(posts).toHaveLength(1);
    expect(posts[0]!.url).toBe("http://127.0.0.1:8001/telemetry/errors");
    expect(posts[0]!.init.headers).toEqual({ "Content-Type": "application/json", Authorization: "Bearer zk_live_key_0123456789" });
    expect(posts[0]!.body).toEqual(sent);
    expect(sent).toMatchObject({
      checkpoint: "updater.check_failed",
      message: "GET /x?api_key=[redacted:secret] failed for ~",
      client_kind: "desktop",
      install_id: getTelemetryInstallId(),
      client_version: "zvd_1.0.663",
      flavor: "public",
      os: "linux",
      os_version: "",
      arch: "x86_64",
      error_type: "js_error",
      stacktrace: "Error: x\n    at f (~/app.js:1:2)",
      online: true,
    });
    expect(Object.keys(sent!)).not.toContain("error_class");
  });

  it.each(["pending", "false"] as const)("with the answer %s sends, queues and collects nothing", async (status) => {
    optIn = status;
    startErrorReporting();
    expect(await reportManualError("a.b", "m")).toBeNull();
    window.dispatchEvent(new ErrorEvent("error", { message: "boom" }));
    await new Promise((r) => setTimeout(r, 10));
    expect(posts).toHaveLength(0);
    expect(localStorage.getItem(TELEMETRY_QUEUE_KEY)).toBeNull();
    expect(shell.callsOf("flush_pending_panics")).toHaveLength(0);
  });

  it("queues the last 50 while offline and sends them in order when the browser is back", async () => {
    startErrorReporting();
    setOnline(false);
    for (let i = 0; i < 60; i++) await reportManualError("offline.report", `m${i}`);
    expect(posts).toHaveLength(0);
    expect(queued().map((r) => r.message)).toEqual(Array.from({ length: 50 }, (_, i) => `m${i + 10}`));
    setOnline(true);
    window.dispatchEvent(new Event("online"));
    await vi.waitFor(() => expect(posts).toHaveLength(50));
    expect(posts.map((p) => p.body.message)).toEqual(Array.from({ length: 50 }, (_, i) => `m${i + 10}`));
    expect(localStorage.getItem(TELEMETRY_QUEUE_KEY)).toBeNull();
  });

  it("keeps a failed post in the queue for the next flush", async () => {
    answer = async () => new Response(null, { status: 503 });
    await reportManualError("a.b", "first");
    answer = async () => {
      throw new TypeError("Failed to fetch");
    };
    await reportManualError("a.b", "second");
    expect(queued().map((r) => r.message)).toEqual(["first", "second"]);
  });

  it("sends the same error once within its window", async () => {
    await reportManualError("loop.error", "même erreur");
    expect(await reportManualError("loop.error", "même erreur")).toBeNull();
    await reportManualError("loop.error", "autre erreur");
    expect(posts.map((p) => p.body.message)).toEqual(["même erreur", "autre erreur"]);
  });

  it("captures window errors, rejections and console errors, and the switch turned off stops all three", async () => {
    const before = console.error;
    startErrorReporting();
    await vi.waitFor(() => expect(shell.callsOf("flush_pending_native_crashes")).toHaveLength(1));
    const err = new RangeError("hors limites");
    window.dispatchEvent(new ErrorEvent("error", { message: "Uncaught RangeError: hors limites", error: err, filename: "http://127.0.0.1/assets/main.js" }));
    await vi.waitFor(() => expect(posts).toHaveLength(1));
    expect(posts[0]!.body).toMatchObject({ checkpoint: "window_error", error_class: "RangeError", error_url: "http://127.0.0.1/assets/main.js" });
    const rejection = new Event("unhandledrejection") as Event & { reason: unknown };
    rejection.reason = "refus sans objet";
    window.dispatchEvent(rejection);
    await vi.waitFor(() => expect(posts).toHaveLength(2));
    expect(posts[1]!.body).toMatchObject({ checkpoint: "unhandled_rejection", message: "refus sans objet", error_type: "unhandled_rejection" });
    const silenced = vi.spyOn(console, "error").mockImplementation(() => {});
    startErrorReporting(); // once per page: nothing is wrapped twice
    console.error("[ws] échec", "Authorization: Bearer abcdefghijklmnop");
    silenced.mockRestore();

    setOnline(false);
    await reportManualError("pending.one", "m");
    expect(queued()).toHaveLength(1);
    disableTelemetry();
    expect(localStorage.getItem(TELEMETRY_QUEUE_KEY)).toBeNull();
    expect(console.error).toBe(before);
    setOnline(true);
    const count = posts.length;
    window.dispatchEvent(new ErrorEvent("error", { message: "after" }));
    await new Promise((r) => setTimeout(r, 10));
    expect(posts).toHaveLength(count);

    enableTelemetry();
    window.dispatchEvent(new ErrorEvent("error", { message: "again" }));
    await vi.waitFor(() => expect(posts.at(-1)!.body.message).toBe("again"));
  });

  it("reports a console error with its secrets redacted", async () => {
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    startErrorReporting();
    await vi.waitFor(() => expect(shell.callsOf("flush_pending_native_crashes")).toHaveLength(1));
    console.error("[ws] échec wss://h/ai/transcribe/ws?api_key=zk_0123456789", "Authorization: Bearer abcdefghijklmnop");
    await vi.waitFor(() => expect(posts).toHaveLength(1));
    expect(posts[0]!.body).toMatchObject({
      checkpoint: "console_error",
      error_type: "console_error",
      message: "[ws] échec wss://h/ai/transcribe/ws?api_key=[redacted:secret] Authorization: Bearer [redacted:secret]",
    });
    expect(quiet).toHaveBeenCalledTimes(1);
    quiet.mockRestore();
  });

  it("turns the back end's panic and native-crash records into reports at start", async () => {
    shell.on("flush_pending_panics", () => [{ message: "index out of range", backtrace: "0: f", rust_version: "", location: "a:1:2" }, { message: "corrupted panic file", raw: "x" }]);
    shell.on("flush_pending_native_crashes", () => [{ exception: "EXCEPTION_ACCESS_VIOLATION" }, { signal: "SIGSEGV" }, {}]);
    startErrorReporting();
    await vi.waitFor(() => expect(posts).toHaveLength(5));
    expect(posts.map((p) => [p.body.checkpoint, p.body.error_class ?? null, p.body.error_type])).toEqual([
      ["rust_panic", null, "rust_panic"],
      ["rust_panic", null, "rust_panic"],
      ["native_crash", "EXCEPTION_ACCESS_VIOLATION", "js_error"],
      ["native_crash", "SIGSEGV", "js_error"],
      ["native_crash", "NativeCrash", "js_error"],
    ]);
    expect(posts[0]!.body).toMatchObject({ message: "index out of range", stacktrace: "0: f", rust_version: "" });
    expect(posts[3]!.body.message).toBe('{"signal":"SIGSEGV"}');
  });

  it("sends a start record that meets another report in flight once that one is done, as the record is gone from disk", async () => {
    let release!: () => void;
    answer = () => new Promise<Response>((r) => (release = () => r(new Response(null, { status: 204 }))));
    shell.on("flush_pending_native_crashes", () => [{ signal: "SIGSEGV" }]);
    const held = reportManualError("page.slow", "in flight");
    await vi.waitFor(() => expect(posts).toHaveLength(1));
    startErrorReporting();
    await vi.waitFor(() => expect(shell.callsOf("flush_pending_native_crashes")).toHaveLength(1));
    // An ordinary report raised meanwhile is still lost.
    expect(await reportManualError("page.other", "dropped")).toBeNull();
    answer = async () => new Response(null, { status: 204 });
    release();
    await held;
    await vi.waitFor(() => expect(posts.map((p) => p.body.checkpoint)).toEqual(["page.slow", "native_crash"]));
  });

  it("falls back to the user agent when the platform command fails", async () => {
    shell.on("telemetry_os_info", () => {
      throw "Command telemetry_os_info not found";
    });
    await submitErrorReport({ checkpoint: "x", message: "y" });
    expect(posts[0]!.body).toMatchObject({ os: navigator.platform, arch: "x86_64" });
  });

  it("logs slow interactions and reports those over their threshold", async () => {
    startErrorReporting();
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    logSlowInteraction("project_picker_open", 420.4, {});
    logSlowInteraction("voxtral_finalize", 3200, { n: 1 }, 3000);
    expect(info.mock.calls.map((c) => c[0])).toEqual(["[slow] project_picker_open 420ms", '[slow] voxtral_finalize 3200ms {"n":1}']);
    await vi.waitFor(() => expect(posts.some((p) => p.body.checkpoint === "slow_interaction.voxtral_finalize")).toBe(true));
    info.mockRestore();
  });

  it("carries a reset install id in the next report", async () => {
    const first = getTelemetryInstallId();
    expect(getTelemetryInstallId()).toBe(first);
    expect(localStorage.getItem("telemetry_install_id")).toBe(first);
    await reportManualError("a.one", "m1");
    const next = resetTelemetryInstallId();
    expect(next).not.toBe(first);
    await reportManualError("a.two", "m2");
    expect(posts.map((p) => p.body.install_id)).toEqual([first, next]);
  });
});
