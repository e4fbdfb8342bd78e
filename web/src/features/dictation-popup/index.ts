import { mount } from "svelte";
import { initSettings } from "$lib/settings";
import { applyCssVars, loadCfg } from "$lib/tuning";
import { installIpcBreadcrumbs, installConsoleCapture } from "$lib/diagnostics";
import { primeSharedApiKey } from "$features/chat";
import DictationPopup from "./DictationPopup.svelte";

/** Starts the dictation popup page: settings first, then its tuning variables and the maker key
 *  (the dictation socket needs it from its first connection), then the view. */
export async function startDictationPopup(target: HTMLElement): Promise<void> {
  installIpcBreadcrumbs();
  installConsoleCapture();
  try {
    await initSettings();
  } catch (err) {
    console.warn("[boot] initSettings failed", err);
  }
  applyCssVars(loadCfg());
  await primeSharedApiKey();
  mount(DictationPopup, { target });
}
