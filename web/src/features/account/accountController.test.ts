// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mount, unmount } from "svelte";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import AccountSection from "../settings/sections/AccountSection.svelte";
import { getApiKey, identityVersion, resetApiKeyForTests, setModelsFetchForTests, setApiKey, markCatalogueStale } from "$features/chat";
import {
  account,
  configureAccount,
  installAccountEvents,
  loginWithKelvra,
  logoutKelvra,
  resetAccountForTests,
  saveApiKey,
  type AccountStore,
} from "./accountController.svelte";
import { applyModelSelection, codexMode, getModelCatalogue, groupByProvider, loadModels, refreshServerAvailability, saveUserCapabilities } from "./modelCatalogue";
import { acceptModelPick, openModelPicker } from "$features/composer/composerPickers";

const newStore = (over: Partial<AccountStore> = {}): AccountStore => ({
  availableModels: [],
  modelsLoaded: false,
  selectedModel: "claude-sonnet-4-6",
  codexEnabled: false,
  showApiKeyDialog: true,
  apiKeyInput: "",
  apiKeyVersion: 0,
  accountInviteReason: null,
  ...over,
});

const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
const CATALOGUE = { models: [{ id: "gpt-5", provider: "OpenAI", ok_codex: true }, { provider: "x" }, { id: "mistral-large" }], capabilities: { codex_access: true } };

let shell: FakeShell;
let store: AccountStore;
beforeEach(() => {
  localStorage.clear();
  resetApiKeyForTests();
  resetAccountForTests();
  shell = installFakeShell({ shared_api_key_write: () => null, shared_api_key_clear: () => null, shared_api_key_read: () => null });
  store = newStore();
  configureAccount({ stores: () => [store] });
  setModelsFetchForTests(async () => json(200, CATALOGUE));
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  shell.uninstall();
  setModelsFetchForTests();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("the key dialog", () => {
  it("shows a refusal, keeps no key, then takes a good key and replays the held send once", async () => {
    const answers = [json(401, {}), json(200, CATALOGUE), json(200, CATALOGUE)];
    setModelsFetchForTests(async () => answers.shift()!);
    const replay = vi.fn();
    store.apiKeyInput = "  zk-mauvaise ";
    await saveApiKey(store, replay);
    expect(account.loginError).toBe("Clé API refusée. Vérifie la clé et réessaie.");
    expect(getApiKey()).toBeNull();
    expect(shell.callsOf("shared_api_key_write")).toEqual([]);
    expect(store.showApiKeyDialog).toBe(true);

    store.apiKeyInput = "zk-bonne";
    await saveApiKey(store, replay);
    expect(getApiKey()).toBe("zk-bonne");
    expect(account.loginError).toBeNull();
    expect(store).toMatchObject({ showApiKeyDialog: false, apiKeyInput: "", apiKeyVersion: identityVersion() });
    expect(replay).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(store.modelsLoaded).toBe(true));
  });

  it("does nothing for blanks", async () => {
    const probe = vi.fn();
    setModelsFetchForTests(probe);
    store.apiKeyInput = "   ";
    await saveApiKey(store, () => {});
    expect(probe).not.toHaveBeenCalled();
  });
});

describe("sign-in and sign-out", () => {
  it("signs in through the command, primes the key from the key file and signals the change", async () => {
    shell.on("kelvra_login", () => ({ success: true, email: "ada@example.com" })).on("shared_api_key_read", () => "zk-mint");
    const changed = vi.fn();
    window.addEventListener("zentrova:account-changed", changed);
    const before = identityVersion();
    await loginWithKelvra();
    window.removeEventListener("zentrova:account-changed", changed);
    expect(shell.callsOf("kelvra_login")[0]!.args).toEqual({ apiBase: expect.any(String) });
    expect(getApiKey()).toBe("zk-mint");
    expect(account).toMatchObject({ email: "ada@example.com", loginInProgress: false, loginError: null });
    expect(identityVersion()).toBe(before + 1);
    expect(store.showApiKeyDialog).toBe(false);
    expect(changed).toHaveBeenCalledTimes(1);
  });

  it("shows why a sign-in failed and still signals the change", async () => {
    shell.on("kelvra_login", () => {
      throw "navigateur introuvable";
    });
    const changed = vi.fn();
    window.addEventListener("zentrova:account-changed", changed);
    await loginWithKelvra();
    window.removeEventListener("zentrova:account-changed", changed);
    expect(account.loginError).toBeTruthy();
    expect(account.loginInProgress).toBe(false);
    expect(getApiKey()).toBeNull();
    expect(changed).toHaveBeenCalledTimes(1);
  });

  it("signs out locally even when the command fails", async () => {
    setApiKey("zk-old");
    shell.on("kelvra_logout", () => {
      throw "boom";
    });
    store.modelsLoaded = true;
    await logoutKelvra();
    expect(getApiKey()).toBeNull();
    expect(shell.callsOf("shared_api_key_clear")).toHaveLength(1);
    expect(store.modelsLoaded).toBe(false);
  });

  it("forgets the signed-out account's catalogue and capabilities", async () => {
    setApiKey("zk-old");
    await loadModels(() => [store]);
    expect(getModelCatalogue()).not.toEqual([]);
    shell.on("kelvra_logout", () => null);
    store.apiKeyInput = "zk-typed";
    await logoutKelvra();
    expect(getModelCatalogue()).toEqual([]);
    expect(localStorage.getItem("zentrova.userCapabilities")).toBeNull();
    expect(store).toMatchObject({ availableModels: [], modelsLoaded: false, apiKeyInput: "" });
  });

  it("says under the settings' buttons why the sign-in asked there failed", async () => {
    shell.on("kelvra_login", () => {
      throw "navigateur introuvable";
    }).on("kelvra_account_status", () => ({ logged_in: false }));
    const off = installAccountEvents();
    const app = mount(AccountSection, { target: document.body });
    try {
      await vi.waitFor(() => expect(document.body.textContent).toContain("Se connecter"));
      [...document.querySelectorAll("button")].find((b) => b.textContent === "Se connecter")!.click();
      await vi.waitFor(() => expect(document.querySelector("[role=alert]")?.textContent).toBe(account.loginError));
      expect(account.loginError).toBeTruthy();
      expect(document.body.textContent).toContain("Se connecter");
    } finally {
      unmount(app);
      off();
    }
  });

  it("answers the settings' buttons once however many tabs installed the listeners", async () => {
    let signedIn = false;
    shell
      .on("kelvra_login", () => ((signedIn = true), { email: "ada@example.com" }))
      .on("kelvra_account_status", () => (signedIn ? { logged_in: true, email: "ada@example.com" } : { logged_in: false }));
    const off = [installAccountEvents(), installAccountEvents()];
    window.dispatchEvent(new CustomEvent("zentrova:account-login"));
    await vi.waitFor(() => expect(account.email).toBe("ada@example.com"));
    expect(shell.callsOf("kelvra_login")).toHaveLength(1);
    off.forEach((f) => f());
    window.dispatchEvent(new CustomEvent("zentrova:account-login"));
    await Promise.resolve();
    expect(shell.callsOf("kelvra_login")).toHaveLength(1);
  });

  it("renews the key at boot in the main window when none is stored", async () => {
    shell.on("kelvra_account_status", () => ({ logged_in: true, email: "ada@example.com" })).on("kelvra_renew", () => ({ success: true }));
    let file: string | null = null;
    shell.on("kelvra_renew", () => void (file = "zk-renewed")).on("shared_api_key_read", () => file);
    // The view's key module supplies the chat port that re-reads the key file.
    await import("./apiKey");
    installAccountEvents()();
    await vi.waitFor(() => expect(getApiKey()).toBe("zk-renewed"));
    expect(shell.callsOf("kelvra_renew")).toHaveLength(1);
  });

  it("leaves the renewal to the main window", async () => {
    shell.on("kelvra_account_status", () => ({ logged_in: true })).on("kelvra_renew", () => null);
    (window as any).__ZV_IPC__ = { key: "k", label: "panel-1" };
    installAccountEvents()();
    delete (window as any).__ZV_IPC__;
    await vi.waitFor(() => expect(shell.callsOf("kelvra_account_status").length).toBeGreaterThan(0));
    await new Promise((r) => setTimeout(r, 10));
    expect(shell.callsOf("kelvra_renew")).toEqual([]);
  });
});

describe("the catalogue", () => {
  it("applies the served models, drops those without an id and takes the first when the selection is gone", async () => {
    setApiKey("zk");
    store.codexEnabled = true;
    await loadModels(() => [store]);
    expect(store.availableModels.map((m) => m.id)).toEqual(["gpt-5", "mistral-large"]);
    expect(getModelCatalogue().map((m) => m.id)).toEqual(["gpt-5", "mistral-large"]);
    expect(store).toMatchObject({ modelsLoaded: true, selectedModel: "gpt-5", codexEnabled: false });
    expect(localStorage.getItem("zentrova.defaultModel")).toBe("gpt-5");
    expect(groupByProvider(store.availableModels).map((g) => [g.provider, g.models.length])).toEqual([["OpenAI", 1], ["Autres", 1]]);
  });

  it("drops an answer that arrives after the key changed", async () => {
    setApiKey("zk-1");
    let release!: () => void;
    setModelsFetchForTests(() => new Promise((resolve) => (release = () => resolve(json(200, CATALOGUE)))));
    const loading = loadModels(() => [store]);
    await vi.waitFor(() => expect(release).toBeTypeOf("function"));
    setApiKey("zk-2");
    release();
    await loading;
    expect(store.modelsLoaded).toBe(false);
    expect(store.availableModels).toEqual([]);
  });

  it("keeps the current list when the server fails", async () => {
    setApiKey("zk");
    store.availableModels = [{ id: "kept" }];
    setModelsFetchForTests(async () => json(500, {}));
    await loadModels(() => [store]);
    expect(store.availableModels).toEqual([{ id: "kept" }]);
  });

  it("fetches again when zero retention changes", async () => {
    setApiKey("zk");
    const fetches = vi.fn(async () => json(200, CATALOGUE));
    setModelsFetchForTests(fetches);
    const off = installAccountEvents();
    await vi.waitFor(() => expect(fetches).toHaveBeenCalled());
    const before = fetches.mock.calls.length;
    markCatalogueStale();
    await vi.waitFor(() => expect(fetches.mock.calls.length).toBe(before + 1));
    off();
  });

  it("asks the Codex server only with a key and the capability, and caches the answer", async () => {
    const asked = vi.fn(async () => json(200, { available: true }));
    vi.stubGlobal("fetch", asked);
    expect(await refreshServerAvailability(true)).toBe(false);
    setApiKey("zk");
    saveUserCapabilities({ codex_access: false });
    expect(await refreshServerAvailability(true)).toBe(false);
    expect(asked).not.toHaveBeenCalled();
    saveUserCapabilities({ codex_access: true, apps: { mail: true, x: "no" } });
    expect(JSON.parse(localStorage.getItem("zentrova.userCapabilities")!)).toEqual({ codex_access: true, apps: { mail: true } });
    expect(await refreshServerAvailability(true)).toBe(true);
    expect(await refreshServerAvailability()).toBe(true);
    expect(asked).toHaveBeenCalledTimes(1);
    expect(codexMode.serverChecked).toBe(true);
  });
});

describe("the model selection", () => {
  const CODEX = { models: [{ id: "gpt-5", display_name: "GPT-5", provider: "OpenAI", ok_codex: true }, { id: "mistral-large", display_name: "Mistral Large" }] };
  const codexServer = async (available: boolean) => {
    vi.stubGlobal("fetch", async () => json(200, { available }));
    setApiKey("zk");
    setModelsFetchForTests(async () => json(200, CODEX));
    await loadModels(() => [store]);
    await refreshServerAvailability(true);
  };

  it.each([
    ["a Codex model while its server runs it", true, "gpt-5", {}, true],
    ["the same without automatic Codex", true, "gpt-5", { autoCodex: false }, false],
    ["a Codex model while its server is down", false, "gpt-5", {}, false],
    ["a model Codex does not run", true, "mistral-large", {}, false],
  ])("turns Codex on for %s only when it may", async (_name, available, id, options, codex) => {
    await codexServer(available);
    applyModelSelection(store, id, false, options);
    expect(store).toMatchObject({ selectedModel: id, codexEnabled: codex });
    expect([localStorage.getItem("zentrova.defaultModel"), localStorage.getItem("zentrova.selectedViaCodex")]).toEqual([id, codex ? "1" : "0"]);
  });

  it("opens the picker from /model with the selection highlighted, and a pick says what changed", async () => {
    await codexServer(true);
    const picker = { ...store, inputText: "", modelPickerOpen: false, modelPickerSuggestions: [] as unknown[], modelPickerIndex: 0, modelPickerQuery: "",
      openProjectPickerOpen: false, openProjectPickerSuggestions: [], openProjectPickerIndex: 0, openProjectPickerQuery: "", slashSuggestions: [{}] as unknown[] };
    picker.selectedModel = "mistral-large";
    openModelPicker(picker, "  ");
    expect(picker).toMatchObject({ modelPickerOpen: true, modelPickerQuery: "", modelPickerIndex: 1, slashSuggestions: [] });
    openModelPicker(picker, "gp");
    expect((picker.modelPickerSuggestions as Array<{ id: string }>).map((m) => m.id)).toEqual(["gpt-5"]);
    const notices: string[] = [];
    const field = document.createElement("textarea");
    field.style.height = "90px";
    acceptModelPick({ store: picker, replay: null, tabId: () => "t", setField: (t) => (picker.inputText = t), notice: (t) => notices.push(t), field: () => field }, picker.modelPickerSuggestions[0] as never);
    expect(picker).toMatchObject({ selectedModel: "gpt-5", codexEnabled: true, modelPickerOpen: false, inputText: "" });
    expect(notices).toEqual(["Modèle changé : **GPT-5** (`gpt-5`)"]);
    expect(field.style.height).toBe("30px");
  });
});
