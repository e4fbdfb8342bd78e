// Whether error reports may leave automatically: asked once, answered in the settings store.
// This module is the one reader and writer of that answer, and it starts and stops the page's
// error reporter with it.
import { settings } from "$lib/settings";
import { invoke } from "$lib/bridge";
import { configureErrorReporter, disableTelemetry, enableTelemetry, startErrorReporting } from "$lib/diagnostics";
import { chatApiBase, DESKTOP_VERSION, getApiKey } from "$features/chat";
import { auditedPageFetch } from "$features/network-audit";
import { DEFAULT_SIGNUP_URL, SIGNUP_URL_KEY } from "$features/agent-guards";

export const ERROR_REPORT_OPT_IN_KEY = "telemetry_opt_in";
export const LEGAL_PRIVACY_PAGE = "politique-confidentialite";

export type OptIn = "true" | "false" | "pending";

function pageStorage(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** "true", "false" or "pending", from the settings store, else page storage. */
export function errorReportOptIn(): OptIn {
  const v = settings.getItem(ERROR_REPORT_OPT_IN_KEY) ?? pageStorage(ERROR_REPORT_OPT_IN_KEY);
  return v === "true" || v === "false" ? v : "pending";
}

/**
 * Stores the user's answer and starts or stops the capture. Page storage gets it too: the boot
 * error buffer, which runs before the settings load, posts only when it reads "true" there.
 */
export function setErrorReportOptIn(value: "true" | "false"): void {
  settings.setItem(ERROR_REPORT_OPT_IN_KEY, value);
  try {
    globalThis.localStorage?.setItem(ERROR_REPORT_OPT_IN_KEY, value);
  } catch {
    /* the settings store still holds it */
  }
  if (value === "true") enableTelemetry();
  else disableTelemetry();
}

/** Opts in. */
export function enableErrorReporting(): void {
  setErrorReportOptIn("true");
}

/** Plugs the reporter into the answer, the maker API and its key, then starts it (once per page). */
export function startPageErrorReporting(): void {
  configureErrorReporter({
    optIn: errorReportOptIn,
    apiBase: () => chatApiBase,
    apiKey: getApiKey,
    fetch: (url, init) => auditedPageFetch(url, init),
    clientVersion: DESKTOP_VERSION,
  });
  // The settings' load moves the page-storage copy into the store; the boot buffer needs it back.
  const answer = settings.getItem(ERROR_REPORT_OPT_IN_KEY);
  if (answer === "true" || answer === "false") {
    try {
      globalThis.localStorage?.setItem(ERROR_REPORT_OPT_IN_KEY, answer);
    } catch {
      /* the buffer then keeps its reports */
    }
  }
  startErrorReporting();
}

/** A page of the maker's web application, e.g. "legal/cgu". */
export function makerWebAppUrl(path: string): string {
  const base = pageStorage(SIGNUP_URL_KEY)?.trim() || DEFAULT_SIGNUP_URL;
  return `${base.replace(/\/+$/, "")}/${path.replace(/^\/+/, "")}`;
}

export const legalPageUrl = (page: string): string => makerWebAppUrl(`legal/${page}`);

/** Opens a page of the maker's web application in the browser; throws when the browser cannot be opened. */
export async function openMakerPage(path: string): Promise<void> {
  await invoke("plugin:opener|open_url", { url: makerWebAppUrl(path) });
}

export async function openLegalPage(page: string): Promise<void> {
  try {
    await openMakerPage(`legal/${page}`);
  } catch (err) {
    console.warn("[legal] open_url failed:", err);
  }
}
