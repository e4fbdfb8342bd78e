// Whether error reports may leave automatically: asked once, answered in the settings store.
import { settings } from "$lib/settings";
import { invoke } from "$lib/bridge";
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

export function setErrorReportOptIn(value: "true" | "false"): void {
  settings.setItem(ERROR_REPORT_OPT_IN_KEY, value);
}

/** Opts in; the error capture reads the same value when it starts. */
export function enableErrorReporting(): void {
  setErrorReportOptIn("true");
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
