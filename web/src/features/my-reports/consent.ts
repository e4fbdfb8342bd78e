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

export function legalPageUrl(page: string): string {
  const base = pageStorage(SIGNUP_URL_KEY)?.trim() || DEFAULT_SIGNUP_URL;
  return `${base.replace(/\/+$/, "")}/legal/${page}`;
}

export async function openLegalPage(page: string): Promise<void> {
  try {
    await invoke("plugin:opener|open_url", { url: legalPageUrl(page) });
  } catch (err) {
    console.warn("[legal] open_url failed:", err);
  }
}
