// The speech-to-text engine in force: a page-lifetime override, else the saved preference.
import { settings } from "$lib/settings";
import { isSttVoieSelected } from "./sttProviderVoies";

export type SttEngine = "voxtral" | "local";
export const STT_ENGINE_KEY = "zentrova.sttEngine";

let override: SttEngine | null = null;

export const loadSttEngine = (): SttEngine => (settings.getItem(STT_ENGINE_KEY) === "local" ? "local" : "voxtral");
export const getSavedSttEngine = (): SttEngine => loadSttEngine();
export const getSttEngine = (): SttEngine => override ?? loadSttEngine();
export function setSttEngine(engine: SttEngine): void {
  settings.setItem(STT_ENGINE_KEY, engine);
}
export const getSttEngineOverride = (): SttEngine | null => override;
export function setSttEngineOverride(engine: SttEngine | null): void {
  override = engine;
}

/** The local lanes run when one of them is selected and the engine in force is not the local one. */
export const isLocalLaneWanted = (): boolean =>
  (isSttVoieSelected("parakeet-realtime") || isSttVoieSelected("parakeet-batch")) && getSttEngine() !== "local";
export const isBatchLaneWanted = (flag: boolean): boolean => flag && isSttVoieSelected("batch");
