// What the account surface shows beside the identity: the dictation balance's status and its
// detail text, read by the account panel and the microphone's tooltip.
import { writable } from "svelte/store";

export type AccountDictationStatus = "available" | "absent" | "unavailable" | "loading" | "unknown";

export interface AccountDisplay {
  dictationStatus: AccountDictationStatus;
  dictationDetail: string;
}

const initial = (): AccountDisplay => ({ dictationStatus: "unknown", dictationDetail: "" });
const store = writable<AccountDisplay>(initial());

export const accountDisplayStore = {
  subscribe: store.subscribe,
  setDictationBalance(status: AccountDictationStatus, detail: string): void {
    store.update((s) => ({ ...s, dictationStatus: status, dictationDetail: detail }));
  },
  /** A new identity starts without the previous one's balance. */
  reset(): void {
    store.set(initial());
  },
};
