// @vitest-environment jsdom
// The account dialog as a component over the real controller and a stand-in shell: both states,
// the busy texts, the browser failure, the refresh when it opens and the click outside.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { resetApiKeyForTests, setModelsFetchForTests } from "$features/chat";
import { account, configureAccount, resetAccountForTests, type AccountStore } from "./accountController.svelte";
import AccountDialog from "./AccountDialog.svelte";

const newStore = (): AccountStore => {
  const store = $state({ availableModels: [], modelsLoaded: false, selectedModel: "m", codexEnabled: false, showApiKeyDialog: true, apiKeyInput: "", apiKeyVersion: 0, accountInviteReason: null });
  return store;
};

describe("the account dialog", () => {
  let shell: FakeShell;
  let app: ReturnType<typeof mount> | undefined;
  let store: AccountStore;
  let status: { logged_in: boolean; email?: string };
  let saves: number;

  beforeEach(() => {
    localStorage.clear();
    resetApiKeyForTests();
    resetAccountForTests();
    status = { logged_in: false };
    saves = 0;
    shell = installFakeShell({
      kelvra_account_status: () => status,
      kelvra_logout: () => null,
      shared_api_key_clear: () => null,
      shared_api_key_read: () => null,
    });
    store = newStore();
    configureAccount({ stores: () => [store] });
    setModelsFetchForTests(async () => new Response("{}", { status: 401 }));
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "log").mockImplementation(() => {});
    document.body.innerHTML = "";
  });
  afterEach(() => {
    if (app) unmount(app);
    app = undefined;
    shell.uninstall();
    setModelsFetchForTests();
    vi.restoreAllMocks();
  });

  const open = () => {
    app = mount(AccountDialog, { target: document.body, props: { store, isActive: () => true, onSaveKey: () => void (saves += 1) } });
    flushSync();
  };
  const dialog = () => document.querySelector<HTMLElement>("[role=dialog]");
  const buttons = () => [...dialog()!.querySelectorAll("button")].map((b) => b.textContent!.trim());
  const button = (text: string) => [...dialog()!.querySelectorAll("button")].find((b) => b.textContent!.trim() === text)!;
  const settle = async (check: () => void) =>
    vi.waitFor(() => {
      flushSync();
      check();
    });

  it("asks the back end who is signed in when it opens, and shows that account", async () => {
    status = { logged_in: true, email: "ada@example.com" };
    open();
    await settle(() => expect(dialog()!.getAttribute("aria-label")).toBe("Compte K.Elvra"));
    expect(shell.callsOf("kelvra_account_status")).toHaveLength(1);
    expect(dialog()!.querySelector("h2")!.textContent).toBe("Compte K.Elvra");
    expect(dialog()!.textContent).toContain("Connecté : ada@example.com");
    expect(buttons()).toEqual(["Ouvrir mon compte en ligne", "Fermer", "Se déconnecter"]);
  });

  it("signs out to the sign-in state, which offers the browser sign-in and the key", async () => {
    status = { logged_in: true, email: "ada@example.com" };
    open();
    await settle(() => expect(buttons()).toContain("Se déconnecter"));
    button("Se déconnecter").click();
    await settle(() => expect(dialog()!.getAttribute("aria-label")).toBe("Démarrer avec Zentrova"));
    expect(shell.callsOf("kelvra_logout")).toHaveLength(1);
    expect(dialog()!.textContent).toContain("État : Non connecté");
    expect(buttons()).toEqual(["Se connecter", "Annuler", "Enregistrer"]);
  });

  it("says when the account page cannot open in the browser, and opens it otherwise", async () => {
    status = { logged_in: true, email: "ada@example.com" };
    shell.on("plugin:opener|open_url", () => {
      throw "no browser";
    });
    open();
    await settle(() => expect(buttons()).toContain("Ouvrir mon compte en ligne"));
    button("Ouvrir mon compte en ligne").click();
    await settle(() => expect(dialog()!.querySelector("[role=alert]")?.textContent).toBe("Impossible d’ouvrir le navigateur. Réessayez ou ouvrez les offres depuis votre navigateur."));
    shell.on("plugin:opener|open_url", () => null);
    button("Ouvrir mon compte en ligne").click();
    await settle(() => expect(dialog()!.querySelector("[role=alert]")).toBeNull());
    expect(shell.callsOf("plugin:opener|open_url").map((c) => (c.args as { url: string }).url)).toEqual([
      expect.stringMatching(/\/account$/),
      expect.stringMatching(/\/account$/),
    ]);
  });

  it("shows the busy texts of the sign-in and the key check", () => {
    open();
    account.loginInProgress = true;
    account.pending = true;
    flushSync();
    expect(buttons()).toEqual(["Ouverture du navigateur…", "Annuler", "Vérification…"]);
    expect(button("Ouverture du navigateur…").disabled).toBe(true);
    account.loginInProgress = false;
    account.pending = false;
    flushSync();
    expect(buttons()).toEqual(["Se connecter", "Annuler", "Enregistrer"]);
  });

  it("closes on a click outside, and stays open on a click inside", () => {
    open();
    dialog()!.querySelector("p")!.click();
    dialog()!.click();
    expect(store.showApiKeyDialog).toBe(true);
    document.querySelector<HTMLElement>(".account-backdrop")!.click();
    expect(store.showApiKeyDialog).toBe(false);
  });

  it("saves the typed key on Enter through the view's save", () => {
    open();
    dialog()!.querySelector("form")!.requestSubmit();
    expect(saves).toBe(1);
  });
});
