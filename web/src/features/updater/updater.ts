// The page's updater: when to look for a new version, how to read the small version marker and
// the manifest, and how an update is staged and installed. The timers, the network and the
// shell come in as ports so that tests drive them.
import { writable, type Readable } from "svelte/store";
import { parseVersionMarker, RELEASE_BASE, updateCheckDelayMs, updateVerdict, versionMarkerUrl, type UpdateCheckState } from "$features/settings";

export const AUTO_UPDATE_KEY = "zentrova.autoUpdate.enabled";
export const MANIFEST_SPACING_MS = 600_000;

export type UpdaterPhase = "idle" | "checking" | "available" | "downloading" | "installing" | "error";
export type Tone = "ok" | "warn" | "error" | "info";
export interface CheckResult {
  text: string;
  tone: Tone;
}

/** What the shell's updater answers to `check`: the newer release, or null. */
export interface ShellUpdate {
  version: string;
  currentVersion: string;
  body: string | null;
  rawJson: unknown;
}

export interface StagingResult {
  version: string;
  currentVersion: string;
  body: string | null;
}

export interface UpdaterPorts {
  invoke: <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
  fetch: (url: string, init?: RequestInit) => Promise<Response>;
  audit: <T>(url: string, feature: string, op: () => Promise<T>) => Promise<T>;
  reportManualError: (checkpoint: string, message: string, stack?: string | null) => unknown;
  persistSession: () => void;
  /** Registers a handler for the window's close requests; the handler may prevent the close. */
  onCloseRequested: (handler: (event: { preventDefault(): void }) => Promise<void>) => void;
  closeWindow: () => Promise<void>;
  userAgent: () => string;
  markerPolling: () => boolean;
  autoUpdateEnabled: () => boolean;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  now: () => number;
  timeOfDay: () => string;
  log: (...args: unknown[]) => void;
  warn: (...args: unknown[]) => void;
  releaseBase?: string;
}

export type UpdaterStatus = Omit<UpdateCheckState, "events" | "toast"> & { text: string | null };

export interface UpdaterView {
  phase: UpdaterPhase;
  offered: { version: string; body: string | null } | null;
  downloaded: number;
  total: number;
  error: string | null;
  dismissed: boolean;
}

type Platform = "windows" | "linux" | "darwin";

export function platformOf(userAgent: string): Platform {
  if (userAgent.includes("Windows")) return "windows";
  if (userAgent.includes("Linux") && !userAgent.includes("Android")) return "linux";
  return "darwin";
}

/** The marker of this platform's build: Linux reads this build's own target. */
export function markerUrlFor(platform: Platform, base: string = RELEASE_BASE): string {
  if (platform === "windows") return versionMarkerUrl(base, "windows/x86_64");
  if (platform === "darwin") return versionMarkerUrl(base, "darwin/aarch64");
  return versionMarkerUrl(base);
}

const messageOf = (err: unknown): string => (err instanceof Error ? err.message : String(err));
const stackOf = (err: unknown): string | null => (err instanceof Error ? (err.stack ?? null) : null);

/**
 * What the status line says of a failed check or download: the back end's and the HTTP
 * library's texts are English and long, so the line names the kind of failure in French; the
 * whole text still goes to the log and the error report.
 */
export function failureText(message: string): string {
  const status = /\bstatus (\d{3})\b|\bHTTP (\d{3})\b/.exec(message);
  if (status) return `serveur de mises à jour : HTTP ${status[1] ?? status[2]}`;
  if (/signature/i.test(message)) return "signature de la mise à jour refusée";
  if (/connect|resolve|timed? ?out|unreachable|network|réseau/i.test(message)) return "serveur de mises à jour injoignable";
  if (/libcurl|HTTP unavailable/i.test(message)) return "client HTTP indisponible";
  if (/manifest/i.test(message)) return "manifeste de mise à jour illisible";
  return "vérification impossible";
}

export function createUpdater(ports: UpdaterPorts) {
  const status = writable<UpdaterStatus>({ checking: false, lastTone: "info", timeline: null, downloading: false, progressPct: 0, text: null });
  const view = writable<UpdaterView>({ phase: "idle", offered: null, downloaded: 0, total: 0, error: null, dismissed: false });
  let running: string | null = null;
  let ready: string | null = null;
  let kept: ShellUpdate | null = null;
  let lastManifestAt = 0;
  let lastManifest: CheckResult | null = null;
  let lastProbeError: string | null = null;
  let checkInFlight = false;
  let installInFlight = false;
  let closeHookRegistered = false;
  let closeHookUsed = false;
  let timer: unknown = null;
  let stopped = false;

  const setPhase = (phase: UpdaterPhase) => view.update((v) => ({ ...v, phase }));
  const patchStatus = (patch: Partial<UpdaterStatus>) => status.update((s) => ({ ...s, ...patch }));
  const platform = () => platformOf(ports.userAgent());

  function noteDetected(version: string) {
    status.update((s) => (s.timeline?.version === version ? s : { ...s, timeline: { version, detectedAt: ports.timeOfDay() } }));
  }

  async function runningVersion(): Promise<string> {
    running ??= await ports.invoke<string>("plugin:app|version");
    return running;
  }

  async function probeMarker(): Promise<{ verdict: "skip" | "fallback" | "new"; result: CheckResult | null }> {
    try {
      const url = markerUrlFor(platform(), ports.releaseBase);
      const text = await ports.audit(url, "mise-a-jour-version", async () => {
        const res = await ports.fetch(url, { cache: "no-store" });
        if (!res.ok) throw new Error(`HTTP ${res.status}`);
        return res.text();
      });
      const marker = parseVersionMarker(text);
      const current = await runningVersion();
      const verdict = updateVerdict(current, marker, ready);
      if (verdict === "up-to-date") return { verdict: "skip", result: { text: `À jour · ${current}`, tone: "ok" } };
      if (verdict === "already-ready") return { verdict: "skip", result: { text: `${marker} prête · relancer`, tone: "ok" } };
      noteDetected(marker);
      return { verdict: "new", result: { text: `${marker} détectée`, tone: "warn" } };
    } catch (err) {
      const message = messageOf(err);
      if (message !== lastProbeError) {
        ports.log(`[updater] sonde version.txt KO → manifeste (${message})`);
        lastProbeError = message;
      }
      return { verdict: "fallback", result: null };
    }
  }

  async function assetsReachable(update: ShellUpdate): Promise<boolean> {
    const raw = update.rawJson as { platforms?: Record<string, { url?: unknown }> } | null;
    const entries = raw && typeof raw === "object" && raw.platforms && typeof raw.platforms === "object" ? Object.values(raw.platforms) : [];
    if (entries.length === 0) return false;
    for (const entry of entries) {
      if (!entry || typeof entry.url !== "string" || entry.url === "") return false;
      try {
        const res = await ports.fetch(entry.url, { method: "HEAD", cache: "no-store" });
        if (!res.ok) return false;
      } catch {
        return false;
      }
    }
    return true;
  }

  function registerCloseHook() {
    if (closeHookRegistered) return;
    closeHookRegistered = true;
    ports.onCloseRequested(async (event) => {
      if (closeHookUsed) return;
      closeHookUsed = true;
      event.preventDefault();
      try {
        ports.persistSession();
      } catch {
        /* a failed save does not keep the update back */
      }
      try {
        await ports.invoke("win_update_install");
      } catch (err) {
        ports.reportManualError("updater.win_install_on_close_failed", `[public] ${messageOf(err)}`);
      }
      try {
        await ports.closeWindow();
      } catch {
        /* the window may already be gone */
      }
    });
  }

  async function silentInstall(version: string): Promise<CheckResult> {
    if (ready === version) return { text: `${version} prête · relancer`, tone: "ok" };
    if (installInFlight) return { text: `${version} · téléchargement en cours`, tone: "warn" };
    installInFlight = true;
    try {
      if (platform() === "darwin") return { text: `${version} · rien à installer`, tone: "warn" };
      const staged = await ports.invoke<StagingResult | null>("win_update_stage", { dev: false });
      if (!staged) ports.log("[updater] windows stage → rien à installer (flavor=public)");
      else {
        const at = ports.timeOfDay();
        status.update((s) => ({ ...s, timeline: { version: staged.version, detectedAt: s.timeline?.detectedAt ?? at, downloadedAt: at, readyAt: at } }));
        ready = staged.version;
        registerCloseHook();
        ports.log("[updater] windows update staged (flavor=public) — installs on app close, NO relaunch");
      }
      return ready === version ? { text: `${version} prête · relancer`, tone: "ok" } : { text: `${version} · rien à installer`, tone: "warn" };
    } catch (err) {
      setPhase("idle");
      ports.warn("[updater] silent install failed:", messageOf(err));
      ports.reportManualError("updater.silent_install_failed", `[public] ${messageOf(err)}`, stackOf(err));
      return { text: `Échec téléchargement · ${failureText(messageOf(err))}`, tone: "error" };
    } finally {
      installInFlight = false;
    }
  }

  async function manifestCheck(): Promise<CheckResult> {
    try {
      const update = await ports.audit("plugin:updater|check", "mise-a-jour-manifeste", () => ports.invoke<ShellUpdate | null>("plugin:updater|check", {}));
      const current = await runningVersion();
      if (!update) {
        setPhase("idle");
        ports.log("[updater] check() → null (pas de MAJ, état nominal public)");
        return { text: `À jour · ${current}`, tone: "ok" };
      }
      if (!(await assetsReachable(update))) {
        setPhase("idle");
        ports.warn(`[updater] update v${update.version} annoncée mais asset HEAD non-OK → popup masquée`);
        ports.reportManualError("updater.asset_unreachable", `manifest announced v${update.version} but asset HEAD non-OK (flavor=public)`);
        await ports.invoke("plugin:updater|close", {}).catch(() => {});
        return { text: `${update.version} injoignable`, tone: "error" };
      }
      kept = update;
      noteDetected(update.version);
      if (ports.autoUpdateEnabled()) {
        setPhase("idle");
        return await silentInstall(update.version);
      }
      view.update((v) => ({ ...v, offered: { version: update.version, body: update.body ?? null }, phase: "available" }));
      return { text: `${update.version} disponible`, tone: "warn" };
    } catch (err) {
      setPhase("idle");
      ports.warn("[updater] check failed:", messageOf(err));
      ports.reportManualError("updater.check_failed", `[public] ${messageOf(err)}`, stackOf(err));
      return { text: `Échec · ${failureText(messageOf(err))}`, tone: "error" };
    }
  }

  async function runCheck(): Promise<CheckResult | null> {
    if (checkInFlight) {
      ports.log("[updater] runCheck skipped: check already in flight");
      return null;
    }
    checkInFlight = true;
    patchStatus({ checking: true });
    ports.log("[updater] runCheck start (flavor=public)");
    setPhase("checking");
    let result: CheckResult | null = null;
    try {
      await runningVersion().catch(() => null);
      let needManifest = true;
      if (ports.markerPolling()) {
        const probe = await probeMarker();
        if (probe.verdict === "skip") {
          result = probe.result;
          setPhase("idle");
          needManifest = false;
        } else if (probe.verdict === "fallback" && ports.now() - lastManifestAt < MANIFEST_SPACING_MS && lastManifestAt !== 0) {
          result = lastManifest;
          setPhase("idle");
          needManifest = false;
        }
      }
      if (needManifest) {
        lastManifestAt = ports.now();
        result = await manifestCheck();
        lastManifest = result;
      }
    } finally {
      checkInFlight = false;
      patchStatus(result ? { checking: false, lastTone: result.tone, text: result.text } : { checking: false });
    }
    return result;
  }

  function schedule() {
    if (stopped) return;
    timer = ports.setTimeout(async () => {
      timer = null;
      await runCheck();
      schedule();
    }, updateCheckDelayMs(ports.markerPolling()));
  }

  /** Checks at once, then after each check waits its delay; only the main window calls it. */
  function start() {
    stopped = false;
    void runCheck().then(schedule);
  }

  function stop() {
    stopped = true;
    if (timer !== null) ports.clearTimeout(timer);
    timer = null;
  }

  /** The toast's button with automatic updates off: stage now, then install and end the app. */
  async function installNow() {
    if (!kept) return;
    view.update((v) => ({ ...v, phase: "downloading", downloaded: 0, total: 0 }));
    patchStatus({ downloading: true, progressPct: 0 });
    try {
      const staged = await ports.audit(markerUrlFor(platform(), ports.releaseBase), "mise-a-jour-telechargement", () => ports.invoke<StagingResult | null>("win_update_stage", { dev: false }));
      if (!staged) throw new Error(`${kept.version} · rien à installer`);
      view.update((v) => ({ ...v, phase: "installing" }));
      patchStatus({ downloading: false, progressPct: 100 });
      ports.persistSession();
      await ports.invoke("win_update_install");
    } catch (err) {
      patchStatus({ downloading: false });
      view.update((v) => ({ ...v, phase: "error", error: messageOf(err) }));
    }
  }

  const dismiss = () => view.update((v) => ({ ...v, dismissed: true }));

  return {
    status: status as Readable<UpdaterStatus>,
    view: view as Readable<UpdaterView>,
    runCheck,
    start,
    stop,
    installNow,
    dismiss,
    readyVersion: () => ready,
  };
}

export type Updater = ReturnType<typeof createUpdater>;

/** The toast's percentage: min(100, round(downloaded × 100 / total)), 0 without a total. */
export const progressPercent = (downloaded: number, total: number): number => (total > 0 ? Math.min(100, Math.round((downloaded * 100) / total)) : 0);

/** A failure that the disk image's read-only mount explains. */
export const isDiskImageFailure = (message: string): boolean => /cross-device link|os error 18|EXDEV/i.test(message);
