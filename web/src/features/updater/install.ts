// The updater with the page's real ports: the shell, the network audit, the error reports.
import { invoke, currentLabel, listen, windowOf } from "$lib/bridge";
import { settings } from "$lib/settings";
import { isPerfToggleOn } from "$lib/tuning";
import { reportManualError } from "$lib/diagnostics";
import { auditOperation } from "$features/network-audit";
import { UPDATE_MARKER_TOGGLE } from "$features/settings";
import { AUTO_UPDATE_KEY, createUpdater, type Updater } from "./updater";

/** Sent by the shell when it holds the main window's close for a staged update; closing again goes through. */
export const CLOSE_REQUESTED_EVENT = "zentrova://close-requested";

export const getAutoUpdateEnabled = (): boolean => settings.getItem(AUTO_UPDATE_KEY) !== "false";
export const setAutoUpdateEnabled = (on: boolean): void => settings.setItem(AUTO_UPDATE_KEY, on ? "true" : "false");

let shared: Updater | null = null;

/** The one updater of this page; `persistSession` is the tabs' port. */
export function pageUpdater(persistSession: () => void): Updater {
  shared ??= createUpdater({
    invoke: (cmd, args) => invoke(cmd, args),
    fetch: (url, init) => fetch(url, init),
    audit: (url, feature, op) => auditOperation(url, "updater", feature, "GET", op),
    reportManualError,
    persistSession,
    onCloseRequested: (handler) => {
      void listen(CLOSE_REQUESTED_EVENT, () => void handler({ preventDefault: () => {} }));
    },
    closeWindow: () => windowOf(currentLabel()).close(),
    userAgent: () => navigator.userAgent,
    markerPolling: () => isPerfToggleOn(UPDATE_MARKER_TOGGLE),
    autoUpdateEnabled: getAutoUpdateEnabled,
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    now: () => Date.now(),
    timeOfDay: () => new Date().toLocaleTimeString("fr-FR"),
    log: (...args) => console.info(...args),
    warn: (...args) => console.warn(...args),
  });
  return shared;
}

/** Only the main window checks; a window whose label cannot be read counts as main. */
export function isMainWindow(): boolean {
  try {
    return currentLabel() === "main";
  } catch {
    return true;
  }
}
