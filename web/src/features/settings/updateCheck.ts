// The pure helpers of the page's own update check: how long to wait between checks, where this
// build's version marker lies, how the marker reads, how versions compare, what follows.

/** The release storage of this build and the platform it was built for, both fixed at build time. */
const env = (import.meta as { env?: Record<string, string | undefined> }).env ?? {};
export const RELEASE_BASE = (env.VITE_ZENTROVA_RELEASE_BASE ?? "http://127.0.0.1:8001/releases").replace(/\/+$/, "");
export const BUILD_TARGET = env.VITE_ZENTROVA_TARGET ?? "linux/x86_64";

export const UPDATE_MARKER_TOGGLE = "perf_dev_update_marker";
const MARKER_MAX_CHARS = 128;

export type UpdateVerdict = "up-to-date" | "already-ready" | "new";

export interface UpdateCheckState {
  checking: boolean;
  lastTone: "ok" | "warn" | "error" | "info";
  timeline: { version: string; detectedAt: string; downloadedAt?: string; readyAt?: string } | null;
  events: unknown[];
  toast: unknown;
  downloading: boolean;
  progressPct: number;
}

export const createUpdateCheckState = (): UpdateCheckState => ({
  checking: false,
  lastTone: "info",
  timeline: null,
  events: [],
  toast: null,
  downloading: false,
  progressPct: 0,
});

/** A minute between checks while marker polling is on, ten otherwise. */
export const updateCheckDelayMs = (markerPolling: boolean): number => (markerPolling ? 60_000 : 600_000);

/** This build's own marker: its target and architecture, never another platform's release. */
export const versionMarkerUrl = (base: string = RELEASE_BASE, target: string = BUILD_TARGET): string => `${base.replace(/\/+$/, "")}/desktop/${target}/version.txt`;

const MARKER = /^\d+\.\d+\.\d+(?:[-+][A-Za-z0-9_.]+)?$/;

/** The version the marker names; throws its reason when the marker is not one. */
export function parseVersionMarker(text: string): string {
  if (text.length > MARKER_MAX_CHARS) throw new Error("marqueur trop volumineux");
  const trimmed = text.trim();
  if (!MARKER.test(trimmed)) throw new Error(`marqueur invalide: ${trimmed.slice(0, 32)}`);
  return trimmed;
}

function partsOf(version: string): number[] {
  const core = version.trim().replace(/^(zvd_|v)/, "").split(/[-+]/)[0]!;
  return core.split(".").map((p) => {
    const digits = /^\d+/.exec(p);
    return digits ? parseInt(digits[0], 10) : 0;
  });
}

/** Numeric comparison, "1.2" equal to "1.2.0"; pre-release and build tails never count. */
export function compareVersions(a: string, b: string): number {
  const pa = partsOf(a);
  const pb = partsOf(b);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = (pa[i] ?? 0) - (pb[i] ?? 0);
    if (d !== 0) return d;
  }
  return 0;
}

export function updateVerdict(running: string, marker: string, ready: string | null | undefined): UpdateVerdict {
  if (compareVersions(marker, running) <= 0) return "up-to-date";
  if (ready && compareVersions(marker, ready) <= 0) return "already-ready";
  return "new";
}
