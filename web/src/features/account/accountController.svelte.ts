// The page's account controller: the key typed in the dialog or the settings is checked against
// the maker server before it is kept, the maker-account sign-in and sign-out go through the back
// end, and every identity change drops what belonged to the previous one.
import { currentLabel, invoke } from "$lib/bridge";
import { reportUserFacingError } from "$features/agent-guards";
import {
  accountDisplayStore,
  bumpIdentityVersion,
  chatApiBase,
  clearApiKey,
  identityVersion,
  maybeRenewKelvraKey,
  noteLoginFailure,
  onCatalogueStale,
  primeSharedApiKey,
  setApiKey,
  validateApiKey,
  type KeyCheck,
} from "$features/chat";
import { openMakerPage } from "$features/my-reports";
import { loadModels, resetModelsUiForIdentityChange, type CatalogueStore } from "./modelCatalogue";

export interface AccountStore extends CatalogueStore {
  showApiKeyDialog: boolean;
  apiKeyInput: string;
  apiKeyVersion: number;
  accountInviteReason: string | null;
}

export const account = $state({ email: null as string | null, loginInProgress: false, loginError: null as string | null, pending: false });

let openStores: () => AccountStore[] = () => [];
let focusComposer: () => void = () => {};

/** Where the controller finds the tabs' stores and the composer. */
export function configureAccount(deps: { stores: () => AccountStore[]; focusComposer?: () => void }): void {
  openStores = deps.stores;
  focusComposer = deps.focusComposer ?? (() => {});
}

const changed = (): void => void window.dispatchEvent(new CustomEvent("zentrova:account-changed"));

function identityChanged(): void {
  const version = bumpIdentityVersion();
  accountDisplayStore.reset();
  for (const s of openStores()) s.apiKeyVersion = version;
}

export const reloadModels = (): Promise<void> => loadModels(openStores);

function closeAfterSuccess(): void {
  for (const s of openStores()) {
    s.accountInviteReason = null;
    s.showApiKeyDialog = false;
  }
  focusComposer();
}

export function closeAccountDialog(store: AccountStore): void {
  store.showApiKeyDialog = false;
  store.accountInviteReason = null;
  focusComposer();
}

function shownError(message: string, code: string, fallback?: string): string {
  const report = reportUserFacingError("app", message, { code, showTechnicalCode: false, userMessage: fallback });
  return report.userMessage ?? fallback ?? message;
}

/**
 * Checks and keeps a typed key; the key itself is never logged nor stored by the page.
 * Answers the check's result, or null when nothing was tried or the identity changed meanwhile.
 */
export async function acceptApiKey(typed: string, onAccepted?: () => void): Promise<KeyCheck | null> {
  const key = typed.trim();
  if (!key || account.pending) return null;
  account.pending = true;
  account.loginError = null;
  const version = identityVersion();
  try {
    const check = await validateApiKey(key);
    if (identityVersion() !== version) return null;
    if (!check.ok) {
      account.loginError = shownError(check.message, check.code, check.message);
      return check;
    }
    setApiKey(key);
    identityChanged();
    for (const s of openStores()) resetModelsUiForIdentityChange(s);
    void reloadModels();
    onAccepted?.();
    return check;
  } finally {
    account.pending = false;
  }
}

/** The dialog's "Enregistrer": on success the dialog closes and the held send goes. */
export async function saveApiKey(store: AccountStore, replay: () => unknown): Promise<void> {
  const typed = store.apiKeyInput;
  await acceptApiKey(typed, () => {
    store.apiKeyInput = "";
    closeAfterSuccess();
    void replay();
  });
}

export function resetApiKey(): void {
  clearApiKey();
  account.email = null;
  identityChanged();
  for (const s of openStores()) {
    s.apiKeyInput = "";
    resetModelsUiForIdentityChange(s);
  }
}

export async function refreshAccountStatus(): Promise<void> {
  try {
    const status = await invoke<{ logged_in?: boolean; email?: string }>("kelvra_account_status");
    account.email = status?.logged_in && typeof status.email === "string" ? status.email : null;
  } catch {
    /* the status stays as it was */
  }
}

export const refreshAccountSurface = (): Promise<unknown> => Promise.all([refreshAccountStatus(), reloadModels()]);

export const BROWSER_FAILURE_TEXT = "Impossible d’ouvrir le navigateur. Réessayez ou ouvrez les offres depuis votre navigateur.";
// The back end's sign-in names a browser it could not start with this prefix.
const BROWSER_OPEN_FAILED = /^Ouverture navigateur : /;

export async function loginWithKelvra(): Promise<void> {
  if (account.loginInProgress) return;
  account.loginInProgress = true;
  account.loginError = null;
  noteLoginFailure(null);
  try {
    const reply = await invoke<{ email?: string }>("kelvra_login", { apiBase: chatApiBase });
    await primeSharedApiKey();
    account.email = typeof reply?.email === "string" ? reply.email : null;
    identityChanged();
    for (const s of openStores()) resetModelsUiForIdentityChange(s);
    void reloadModels();
    closeAfterSuccess();
  } catch (err) {
    const message = err instanceof Error ? err.message : String(err);
    account.loginError = BROWSER_OPEN_FAILED.test(message) ? BROWSER_FAILURE_TEXT : shownError(message, "kelvra_login_failed", "Échec de la connexion.");
    noteLoginFailure(account.loginError);
  } finally {
    account.loginInProgress = false;
    changed();
  }
}


/** The signed-in dialog's "Ouvrir mon compte en ligne": the maker's account page in the browser. */
export async function openOnlineAccount(): Promise<void> {
  account.loginError = null;
  try {
    await openMakerPage("account");
  } catch {
    account.loginError = BROWSER_FAILURE_TEXT;
  }
}

export async function logoutKelvra(): Promise<void> {
  try {
    await invoke("kelvra_logout");
  } catch (err) {
    shownError(err instanceof Error ? err.message : String(err), "kelvra_logout_failed");
  }
  // Signing out leaves nothing of the account behind: key, e-mail, catalogue and capabilities.
  resetApiKey();
  changed();
}

let installed = 0;
let removeListeners: (() => void) | null = null;
let booted = false;

/**
 * The page-wide listeners of the settings and the message list, installed once however many tabs
 * mount; the main window also renews the key from the account session and fetches the catalogue.
 */
export function installAccountEvents(): () => void {
  installed += 1;
  if (!removeListeners) {
    const handlers: Record<string, () => void> = {
      "zentrova:account-refresh": () => void refreshAccountSurface(),
      "zentrova:account-save-key": () => {
        identityChanged();
        for (const s of openStores()) resetModelsUiForIdentityChange(s);
        void reloadModels();
      },
      "zentrova:account-login": () => void loginWithKelvra(),
      "zentrova:account-logout": () => void logoutKelvra(),
    };
    for (const [name, fn] of Object.entries(handlers)) window.addEventListener(name, fn);
    const offStale = onCatalogueStale(() => void reloadModels());
    removeListeners = () => {
      for (const [name, fn] of Object.entries(handlers)) window.removeEventListener(name, fn);
      offStale();
    };
  }
  if (!booted) {
    booted = true;
    void (async () => {
      if (currentLabel() === "main") await maybeRenewKelvraKey();
      await primeSharedApiKey();
      await refreshAccountSurface();
    })();
  }
  return () => {
    installed -= 1;
    if (installed === 0) {
      removeListeners?.();
      removeListeners = null;
    }
  };
}

/** Test seam. */
export function resetAccountForTests(): void {
  removeListeners?.();
  removeListeners = null;
  installed = 0;
  booted = false;
  Object.assign(account, { email: null, loginInProgress: false, loginError: null, pending: false });
  noteLoginFailure(null);
}
