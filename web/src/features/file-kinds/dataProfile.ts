// The "Fichiers déposés" module switch: attached data files are profiled only when it is on.
import { settings } from "$lib/settings";

export const DATA_PROFILE_KEY = "zentrova.dataProfile.enabled";

export function dataProfileEnabled(): boolean {
  try {
    return settings.getItem(DATA_PROFILE_KEY) === "true";
  } catch {
    return false;
  }
}

export function setDataProfileEnabled(on: boolean): void {
  try {
    settings.setItem(DATA_PROFILE_KEY, on ? "true" : "false");
  } catch {
    // A settings store that cannot write leaves the module as it was.
  }
}
