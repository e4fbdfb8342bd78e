import { describe, expect, it, vi } from "vitest";
import { createUpdater, failureText, markerUrlFor, platformOf, MANIFEST_SPACING_MS, type UpdaterPorts } from "./updater";
import { versionMarkerUrl } from "$features/settings";

const LINUX_UA = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15";
const BASE = "http://storage.test/releases";
const MANIFEST = { version: "2.0.0", currentVersion: "1.0.663", body: "notes", rawJson: { platforms: { "linux-x86_64": { url: "http://storage.test/i", signature: "s" } } } };

function harness(opts: { marker?: string | (() => string); update?: unknown; polling?: boolean; head?: number; stage?: unknown; ua?: string } = {}) {
  const logs: string[] = [];
  const reports: [string, string][] = [];
  const calls: string[] = [];
  const fetched: { url: string; init?: RequestInit }[] = [];
  let closeHandler: ((e: { preventDefault(): void }) => Promise<void>) | null = null;
  let now = 1_000_000;
  const ports: UpdaterPorts = {
    invoke: async <T>(cmd: string) => {
      calls.push(cmd);
      if (cmd === "plugin:app|version") return "1.0.663" as T;
      if (cmd === "plugin:updater|check") {
        if (opts.update instanceof Error) throw opts.update;
        return (opts.update === undefined ? null : opts.update) as T;
      }
      if (cmd === "win_update_stage") return (opts.stage === undefined ? { version: "2.0.0", currentVersion: "1.0.663", body: null } : opts.stage) as T;
      return null as T;
    },
    fetch: async (url, init) => {
      fetched.push({ url, init });
      if (init?.method === "HEAD") return new Response(null, { status: opts.head ?? 200 });
      const marker = typeof opts.marker === "function" ? opts.marker() : (opts.marker ?? "1.0.663");
      return new Response(marker, { status: 200 });
    },
    audit: (_url, _feature, op) => op(),
    reportManualError: (checkpoint, message) => void reports.push([checkpoint, message]),
    persistSession: () => void calls.push("persistSession"),
    onCloseRequested: (h) => {
      calls.push("onCloseRequested");
      closeHandler = h;
    },
    closeWindow: async () => void calls.push("closeWindow"),
    userAgent: () => opts.ua ?? LINUX_UA,
    markerPolling: () => opts.polling ?? true,
    autoUpdateEnabled: () => true,
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    now: () => now,
    timeOfDay: () => "12:00:00",
    log: (...a) => void logs.push(a.join(" ")),
    warn: (...a) => void logs.push(a.join(" ")),
    releaseBase: BASE,
  };
  return { updater: createUpdater(ports), logs, reports, calls, fetched, advance: (ms: number) => (now += ms), close: () => closeHandler };
}

describe("the page updater", () => {
  it("stops at a marker equal to the running version, without the manifest", async () => {
    const h = harness({ marker: "1.0.663\n" });
    expect(await h.updater.runCheck()).toEqual({ text: "À jour · 1.0.663", tone: "ok" });
    expect(h.calls).not.toContain("plugin:updater|check");
    expect(h.fetched[0]!.init).toEqual({ cache: "no-store" });
    expect(h.logs).toContain("[updater] runCheck start (flavor=public)");
  });

  it.each([["x".repeat(129), "marqueur trop volumineux"], ["1.2", "marqueur invalide: 1.2"]])(
    "treats the marker %# as a failed probe and reads the manifest at most once per spacing",
    async (marker, reason) => {
      const h = harness({ marker });
      await h.updater.runCheck();
      expect(h.logs).toContain(`[updater] sonde version.txt KO → manifeste (${reason})`);
      expect(h.calls.filter((c) => c === "plugin:updater|check")).toHaveLength(1);
      h.advance(MANIFEST_SPACING_MS - 1);
      expect(await h.updater.runCheck()).toEqual({ text: "À jour · 1.0.663", tone: "ok" });
      expect(h.calls.filter((c) => c === "plugin:updater|check")).toHaveLength(1);
      expect(h.logs.filter((l) => l.startsWith("[updater] sonde"))).toHaveLength(1);
      h.advance(1);
      await h.updater.runCheck();
      expect(h.calls.filter((c) => c === "plugin:updater|check")).toHaveLength(2);
    },
  );

  it("hides an update whose platform entry has no url and reports it", async () => {
    const h = harness({ marker: "2.0.0", update: { ...MANIFEST, rawJson: { platforms: { "linux-x86_64": { signature: "s" } } } } });
    expect(await h.updater.runCheck()).toEqual({ text: "2.0.0 injoignable", tone: "error" });
    expect(h.reports).toEqual([["updater.asset_unreachable", "manifest announced v2.0.0 but asset HEAD non-OK (flavor=public)"]]);
    expect(h.calls).not.toContain("win_update_stage");
    let phase = "";
    h.updater.view.subscribe((v) => (phase = v.phase))();
    expect(phase).toBe("idle");
  });

  it("treats a 404 on the asset's HEAD as unreachable", async () => {
    const h = harness({ marker: "2.0.0", update: MANIFEST, head: 404 });
    expect((await h.updater.runCheck())!.text).toBe("2.0.0 injoignable");
  });

  it("on Linux reads this build's marker and stages through the back end", async () => {
    expect(platformOf(LINUX_UA)).toBe("linux");
    expect(platformOf("Mozilla/5.0 (Windows NT 10.0; Win64; x64)")).toBe("windows");
    expect(platformOf("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)")).toBe("darwin");
    expect(markerUrlFor("linux", BASE)).toBe(versionMarkerUrl(BASE));
    expect(markerUrlFor("windows", BASE)).toBe(`${BASE}/desktop/windows/x86_64/version.txt`);
    const h = harness({ marker: "2.0.0", update: MANIFEST });
    expect(await h.updater.runCheck()).toEqual({ text: "2.0.0 prête · relancer", tone: "ok" });
    expect(h.fetched[0]!.url).toBe(versionMarkerUrl(BASE));
    expect(h.calls).toContain("win_update_stage");
    expect(h.logs).toContain("[updater] windows update staged (flavor=public) — installs on app close, NO relaunch");
    // The next marker of the same version is already ready: no second staging.
    expect(await h.updater.runCheck()).toEqual({ text: "2.0.0 prête · relancer", tone: "ok" });
    expect(h.calls.filter((c) => c === "win_update_stage")).toHaveLength(1);
  });

  it("registers the close hook once, saves the session before installing, then closes", async () => {
    const h = harness({ marker: () => "2.0.0", update: MANIFEST });
    await h.updater.runCheck();
    h.advance(MANIFEST_SPACING_MS);
    await h.updater.runCheck();
    expect(h.calls.filter((c) => c === "onCloseRequested")).toHaveLength(1);
    const prevent = vi.fn();
    await h.close()!({ preventDefault: prevent });
    expect(prevent).toHaveBeenCalledOnce();
    const tail = h.calls.slice(h.calls.indexOf("persistSession"));
    expect(tail).toEqual(["persistSession", "win_update_install", "closeWindow"]);
    // Later close requests go through.
    const again = vi.fn();
    await h.close()!({ preventDefault: again });
    expect(again).not.toHaveBeenCalled();
  });

  it("logs a back end with nothing to install", async () => {
    const h = harness({ marker: "2.0.0", update: MANIFEST, stage: null });
    expect(await h.updater.runCheck()).toEqual({ text: "2.0.0 · rien à installer", tone: "warn" });
    expect(h.logs).toContain("[updater] windows stage → rien à installer (flavor=public)");
    expect(h.calls).not.toContain("onCloseRequested");
  });

  it("skips a check while one is in flight, and waits the marker delay between checks", async () => {
    vi.useFakeTimers();
    try {
      const h = harness({ polling: true });
      const first = h.updater.runCheck();
      expect(await h.updater.runCheck()).toBeNull();
      expect(h.logs).toContain("[updater] runCheck skipped: check already in flight");
      await first;
      h.updater.start();
      await vi.advanceTimersByTimeAsync(0);
      await vi.advanceTimersByTimeAsync(59_999);
      expect(h.logs.filter((l) => l === "[updater] runCheck start (flavor=public)")).toHaveLength(2);
      await vi.advanceTimersByTimeAsync(1);
      expect(h.logs.filter((l) => l === "[updater] runCheck start (flavor=public)")).toHaveLength(3);
      h.updater.stop();
      await vi.advanceTimersByTimeAsync(600_000);
      expect(h.logs.filter((l) => l === "[updater] runCheck start (flavor=public)")).toHaveLength(3);
    } finally {
      vi.useRealTimers();
    }
  });

  it("reports a failed manifest check", async () => {
    const h = harness({ polling: false, update: new Error("check: HTTP unavailable: libcurl could not be loaded") });
    expect(await h.updater.runCheck()).toEqual({ text: "Échec · client HTTP indisponible", tone: "error" });
    expect(h.reports).toEqual([["updater.check_failed", "[public] check: HTTP unavailable: libcurl could not be loaded"]]);
    expect(h.logs).toContain("[updater] check failed: check: HTTP unavailable: libcurl could not be loaded");
  });

  it("names a failure in French on the status line, whatever the library said", () => {
    const rows: Array<[string, string]> = [
      ["the update manifest answered status 404", "serveur de mises à jour : HTTP 404"],
      ["Couldn't connect to server: Failed to connect to 127.0.0.1 port 8001 after 0 ms: Couldn't connect to server", "serveur de mises à jour injoignable"],
      ["Could not resolve host: updates.kelvra-cdn.net", "serveur de mises à jour injoignable"],
      ["Operation timed out after 30001 milliseconds", "serveur de mises à jour injoignable"],
      ["the installer's signature does not verify", "signature de la mise à jour refusée"],
      ["the update manifest is not valid JSON with a version", "manifeste de mise à jour illisible"],
      ["something else entirely", "vérification impossible"],
    ];
    for (const [message, text] of rows) expect([message, failureText(message)]).toEqual([message, text]);
  });
});
