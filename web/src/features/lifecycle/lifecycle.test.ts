import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "$lib/bridge";
import { resetSettingsForTests } from "$lib/settings";
import { installFakeShell, fakeStoreService, type FakeShell } from "$lib/testing/fakeShell";
import { resetUserErrorsForTests } from "$features/agent-guards";
import { setErrorReportOptIn } from "$features/my-reports";
import { startMakerApi, type MakerApiStandIn } from "../../../../tests/standins/maker-api/server.mjs";
import { capCheckpoints, createPageLifecycle, osFromUserAgent, webkitVersionOf, INTERRUPTED_BOOT_CHECKPOINT, type LifecyclePorts } from "./lifecycle.ts";

// The page's error reports, as the lifecycle hands them to the one reporter.
const pageErrors: unknown[][] = [];
vi.mock("$features/agent-guards", async (original) => ({
  ...(await original<Record<string, unknown>>()),
  reportPageError: (...args: unknown[]) => void pageErrors.push(args),
}));
const drainPageErrorReports = () =>
  pageErrors.splice(0).map(([checkpoint, message, stacktrace]) => ({ checkpoint, message, error_type: "js_error", stacktrace }));

const UA = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";
const SUMMARY = {
  install_id: "inst-1",
  first_install_at: "2026-12-01T10:00:00Z",
  boot_id: "boot-2",
  previous_app_version: "1.0.662",
  last_event_before_shutdown: null as string | null,
  boot_started_unix_ms: 1_000_000,
  boot_kind: "normal",
};

let api: MakerApiStandIn;
let shell: FakeShell;
let clock: number;

function lifecycle(summary: unknown | (() => unknown), extra: Partial<LifecyclePorts> = {}) {
  shell = installFakeShell({
    ...fakeStoreService().handlers,
    lifecycle_init: typeof summary === "function" ? (summary as () => unknown) : () => summary,
    lifecycle_register_checkpoint: () => null,
    telemetry_os_info: () => ({ os: "linux", os_version: "", arch: "x86_64" }),
  });
  return createPageLifecycle({
    invoke,
    now: () => clock,
    apiBase: () => api.url + "/",
    userAgent: () => UA,
    label: () => "main",
    ...extra,
  });
}

const registered = () => shell.callsOf("lifecycle_register_checkpoint").map((c) => c.args);
const reports = () => api.posted("/telemetry/lifecycle");

describe("page lifecycle", () => {
  beforeAll(async () => {
    api = await startMakerApi({ port: 0 });
  });
  afterAll(async () => {
    await api.close();
  });
  beforeEach(() => {
    clock = 1_000_500;
    api.requests.length = 0;
    resetSettingsForTests();
    resetUserErrorsForTests();
  });
  afterEach(() => {
    shell?.uninstall();
    vi.restoreAllMocks();
  });

  it("adds its checkpoints to the boot, keeps them with their delay, and posts one report", async () => {
    const page = lifecycle(SUMMARY);
    // Mounted before the summary arrived: no delay known yet.
    page.checkpoint("app_mounted");
    await page.init();
    clock += 250;
    page.checkpoint("modal_shown");
    expect(page.checkpoints()).toEqual([
      { event: "app_mounted", ts_unix_ms: 1_000_500, delay_ms_since_boot: null },
      { event: "bundle_loaded", ts_unix_ms: 1_000_500, delay_ms_since_boot: 500 },
      { event: "modal_shown", ts_unix_ms: 1_000_750, delay_ms_since_boot: 750 },
    ]);
    expect(registered()).toEqual([
      { event: "app_mounted", tsUnixMs: 1_000_500 },
      { event: "bundle_loaded", tsUnixMs: 1_000_500 },
      { event: "modal_shown", tsUnixMs: 1_000_750 },
    ]);

    expect(await page.report()).toBe(true);
    expect(await page.report()).toBe(false);
    expect(reports()).toHaveLength(1);
    const [sent] = reports();
    expect(sent!.headers["content-type"]).toBe("application/json");
    expect(sent!.headers.authorization).toBeUndefined();
    expect(sent!.json).toEqual({
      install_id: "inst-1",
      boot_id: "boot-2",
      checkpoints: page.checkpoints(),
      app_version: "zvd_1.0.663",
      flavor: "public",
      os: "linux",
      os_version: "",
      arch: "x86_64",
      webkit_version: "605.1.15",
      last_event_before_shutdown: null,
      shutdown_reason: null,
      previous_app_version: "1.0.662",
    });
  });

  it("sends a report asked before the summary once it arrives, and ignores a refused post", async () => {
    let answer!: (v: unknown) => void;
    const page = lifecycle(() => new Promise((r) => (answer = r)));
    api.queue("/telemetry/lifecycle", { status: 500, body: "down" });
    const init = page.init();
    const report = page.report();
    answer(SUMMARY);
    await init;
    expect(await report).toBe(true);
    expect(reports()).toHaveLength(1);
    expect(reports()[0]!.json.checkpoints.map((c: { event: string }) => c.event)).toEqual(["bundle_loaded"]);
  });

  it("keeps the last 500 checkpoints of a long-lived page", async () => {
    const page = lifecycle(SUMMARY);
    await page.init();
    for (let i = 0; i < 599; i++) page.checkpoint(`cp_${i}`);
    await page.report();
    const body = reports()[0]!.json;
    expect(body.checkpoints).toHaveLength(500);
    expect(body.checkpoints[499].event).toBe("cp_598");
    expect(body.checkpoints_truncated).toBe(100);
    expect(capCheckpoints({ checkpoints: [1, 2] })).toEqual({ checkpoints: [1, 2] });
  });

  it("without a boot summary logs the failure, skips bundle_loaded, keeps null delays and reports nothing", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const page = lifecycle(() => {
      throw "Command lifecycle_init not found";
    });
    await page.init();
    page.checkpoint("app_mounted");
    page.checkpoint("modal_shown");
    expect(warn).toHaveBeenCalledWith("[lifecycle] init failed:", "Command lifecycle_init not found");
    expect(page.summary()).toBeNull();
    expect(page.checkpoints().map((c) => [c.event, c.delay_ms_since_boot])).toEqual([
      ["app_mounted", null],
      ["modal_shown", null],
    ]);
    expect(await page.report()).toBe(false);
    expect(await page.reportInterruptedBoot()).toBe(false);
    expect(reports()).toHaveLength(0);
  });

  it("reports nothing for a summary without a boot id", async () => {
    const page = lifecycle({ ...SUMMARY, boot_id: null });
    await page.init();
    expect(await page.report()).toBe(false);
    expect(reports()).toHaveLength(0);
  });

  it("reports an interrupted previous boot once, and only after the user's consent", async () => {
    const crashed = { ...SUMMARY, last_event_before_shutdown: "app_mounted" };
    const before = lifecycle(crashed);
    await before.init();
    await before.reportInterruptedBoot();
    expect(drainPageErrorReports()).toEqual([]);

    setErrorReportOptIn("true");
    const after = lifecycle(crashed);
    await after.init();
    await after.reportInterruptedBoot();
    await after.reportInterruptedBoot();
    expect(drainPageErrorReports()).toEqual([
      {
        checkpoint: INTERRUPTED_BOOT_CHECKPOINT,
        message: '[lifecycle] previous boot interrupted after checkpoint "app_mounted" (version 1.0.662)',
        error_type: "js_error",
        stacktrace: null,
      },
    ]);

    // A chat window of the same run leaves it to the main window.
    const chatWindow = lifecycle(crashed, { label: () => "conv-2" });
    await chatWindow.init();
    expect(await chatWindow.reportInterruptedBoot()).toBe(false);
    expect(drainPageErrorReports()).toEqual([]);

    const clean = lifecycle(SUMMARY);
    await clean.init();
    expect(await clean.reportInterruptedBoot()).toBe(false);
    expect(drainPageErrorReports()).toEqual([]);
  });

  it("falls back to the user agent when the back end cannot tell the platform", async () => {
    const page = lifecycle(SUMMARY);
    shell.on("telemetry_os_info", () => {
      throw "Command telemetry_os_info not found";
    });
    await page.init();
    await page.report();
    expect(reports()[0]!.json).toMatchObject({ arch: "x86_64" });
  });

  it.each([
    [UA, "605.1.15"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36", "537.36"],
    ["curl/8.0", null],
  ])("reads the web engine version of %s", (ua, version) => {
    expect(webkitVersionOf(ua)).toBe(version);
  });

  it.each([
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15", "", { os: "macOS", os_version: "10.15.7", arch: "x86_64" }],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36", "Win32", { os: "Windows", os_version: "10.0", arch: "x86_64" }],
    ["Mozilla/5.0 (X11; Linux aarch64) AppleWebKit/537.36", "Linux aarch64", { os: "Linux aarch64", os_version: null, arch: "arm64" }],
  ])("derives the platform from %s", (ua, platform, info) => {
    expect(osFromUserAgent(ua, platform)).toEqual(info);
  });
});
