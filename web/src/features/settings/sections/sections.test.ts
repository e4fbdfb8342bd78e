// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushSync, mount, tick, unmount } from "svelte";
import { fakeStoreService, installFakeShell, MemoryStorage, type FakeShell } from "$lib/testing/fakeShell";
import { initSettings, resetSettingsForTests, settings } from "$lib/settings";
import { dispatchShellEvent } from "$shell/event";
import { CONTEXT_FILES_KEY } from "$features/project-context";
import ConnectionsSection from "./ConnectionsSection.svelte";
import DictationSection from "./DictationSection.svelte";
import { localEngine } from "./localEngine";
import SkillsSection from "./SkillsSection.svelte";
import AdvancedSection from "./AdvancedSection.svelte";
import PrivacySection from "./PrivacySection.svelte";
import ImageGenerationSection from "./ImageGenerationSection.svelte";
import AccountSection from "./AccountSection.svelte";
import { setApiKey } from "$features/account";
import { installGlobalShortcutSync } from "$lib/keybindings";
import { invoke } from "$lib/bridge";

const settle = async () => {
  for (let i = 0; i < 5; i++) {
    await tick();
    await new Promise((r) => setTimeout(r, 0));
  }
  flushSync();
};

describe("settings sections against their commands", () => {
  let shell: FakeShell;
  let app: ReturnType<typeof mount> | undefined;
  beforeEach(async () => {
    resetSettingsForTests();
    localEngine.reset();
    vi.stubGlobal("localStorage", new MemoryStorage());
    shell = installFakeShell(fakeStoreService().handlers);
    await initSettings();
    document.body.innerHTML = "";
  });
  afterEach(() => {
    if (app) unmount(app);
    app = undefined;
    shell.uninstall();
    vi.unstubAllGlobals();
  });

  const show = async (component: any, props: Record<string, unknown> = {}) => {
    app = mount(component, { target: document.body, props });
    await settle();
  };
  const byLabel = <T extends HTMLElement>(label: string) => document.querySelector<T>(`[aria-label="${label}"]`)!;
  const button = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === text)!;
  const type = (el: HTMLInputElement, value: string) => {
    el.value = value;
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };

  it("shows no row for a connector that is not configured, a warning for a failing one; the files switch touches neither", async () => {
    shell.on("connector_status", ({ provider }) => {
      if (provider === "graph") return { provider, configured: false, connected: false, account: null, scopes: [], expires_at: null };
      throw "jeton illisible";
    });
    shell.on("db_test", () => ({ connections: [], tested: null, unreadable: [] }));
    await show(ConnectionsSection);
    expect(document.querySelector('[data-connector="graph"]')).toBeNull();
    expect(document.querySelector('[data-connector="google"]')?.textContent).toContain("⚠ Google : jeton illisible");
    byLabel<HTMLInputElement>("Fichiers déposés connecté").click();
    await settle();
    expect(settings.getItem("zentrova.dataProfile.enabled")).toBe("true");
    expect(document.querySelector('[data-connector="google"]')?.textContent).toContain("jeton illisible");
    expect(shell.callsOf("connector_status")).toHaveLength(2);
  });

  it("tests a new database under its lower-cased name, empties the password, lists the saved one", async () => {
    shell.on("connector_status", ({ provider }) => ({ provider, configured: false, connected: false }));
    const saved: any[] = [];
    shell.on("db_test", (args) => {
      if (args.conn) saved.push({ id: args.id, kind: args.conn.kind, host: args.conn.host, port: args.conn.port, database: args.conn.database, user: args.conn.user, tls: args.conn.tls });
      return { connections: saved, tested: args.conn ? { server: "PostgreSQL 16", user: "lea", database: "crm", ms: 7, read_only: true } : null, unreadable: ["ancienne: illisible"] };
    });
    await show(ConnectionsSection);
    expect(document.querySelector("[data-db-status]")?.textContent).toBe("⚠ ancienne: illisible");
    button("＋ Ajouter une base").click();
    flushSync();
    type(byLabel("Nom"), "  Ventes ");
    type(byLabel("Hôte"), "db.local");
    type(byLabel("Base"), "crm");
    type(byLabel("Utilisateur"), "lea");
    const password = byLabel<HTMLInputElement>("Mot de passe");
    type(password, "s3cret");
    flushSync();
    button("Tester et enregistrer").click();
    flushSync();
    expect(password.value).toBe("");
    await settle();
    const sent = shell.callsOf("db_test").at(-1)!.args as any;
    expect(sent.id).toBe("ventes");
    expect(sent.conn.password).toBe("s3cret");
    expect(document.querySelector("form")).toBeNull();
    expect(document.querySelector('[data-db-connection="ventes"]')?.textContent).toContain("lea@db.local:5432/crm · TLS vérifié");
    expect(document.querySelector("[data-db-status]")?.textContent).toBe("✓ PostgreSQL 16 · lea@crm · 7 ms · ⚠ ancienne: illisible");
  });

  it("keeps the form open with the failure when the test fails, its password already gone", async () => {
    shell.on("connector_status", () => ({ configured: false }));
    shell.on("db_test", (args) => {
      if (args.conn) throw "password authentication failed";
      return { connections: [], unreadable: [] };
    });
    await show(ConnectionsSection);
    button("＋ Ajouter une base").click();
    flushSync();
    type(byLabel("Nom"), "x");
    type(byLabel("Hôte"), "h");
    type(byLabel("Mot de passe"), "faux");
    flushSync();
    button("Tester et enregistrer").click();
    await settle();
    expect(document.querySelector("[data-db-status]")?.textContent).toBe("✗ password authentication failed");
    expect(byLabel<HTMLInputElement>("Mot de passe").value).toBe("");
  });

  it("follows the download's progress, leaving the bar as it was for an event without overall_received", async () => {
    let finish!: () => void;
    let ready = false;
    const modelStatus = () => ({ dir: "/m", ready, files: [{ name: "m.bin", present: ready, size: 700 * 1024 * 1024 }] });
    shell.on("stt_local_status", modelStatus);
    shell.on("stt_local_download", () => new Promise((r) => (finish = () => r(modelStatus()))));
    await show(DictationSection);
    button("Installer le modèle (~670 Mo)").click();
    await settle();
    const progress = { file: "m.bin", file_index: 1, file_count: 1, file_received: 10, file_total: 40, overall_received: 10, overall_total: 40 };
    dispatchShellEvent("stt-local://download-progress", progress);
    flushSync();
    expect(document.querySelector("progress")?.value).toBe(0.25);
    const { overall_received: _, ...withoutOverall } = { ...progress, file_received: 30 };
    dispatchShellEvent("stt-local://download-progress", withoutOverall);
    flushSync();
    expect(document.querySelector("progress")?.value).toBe(0.25);
    ready = true;
    finish();
    await settle();
    expect(document.querySelector("[data-stt-local]")?.textContent).toContain("✓ Modèle installé (700.0 Mo)");
  });

  it("keeps the lanes, the reconciliation model and its prompt the user sets", async () => {
    shell.on("stt_local_status", () => {
      throw "Command stt_local_status not found";
    });
    await show(DictationSection);
    const card = document.querySelector("[data-dictation-lanes]")!;
    const lane = (name: string) => [...card.querySelectorAll("label")].find((l) => l.textContent?.trim() === name)!.querySelector("input")!;
    expect(lane("realtime").disabled).toBe(true);
    lane("gladia").click();
    await settle();
    expect(settings.getItem("zentrova.dictation.sttVoies")!.split(",")).not.toContain("gladia");
    lane("voxtral3-rt").click();
    await settle();
    expect(settings.getItem("zentrova.dictation.sttVoies")!.split(",")).toContain("voxtral3-rt");
    const [model, , prompt] = [...card.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>("input[type=text], textarea")];
    model!.value = "  mistral-large-latest ";
    model!.dispatchEvent(new Event("input", { bubbles: true }));
    model!.dispatchEvent(new Event("change", { bubbles: true }));
    prompt!.value = "Tu nettoies.";
    prompt!.dispatchEvent(new Event("input", { bubbles: true }));
    prompt!.dispatchEvent(new Event("change", { bubbles: true }));
    await settle();
    expect([settings.getItem("zentrova.dictationPick.finalModel"), settings.getItem("zentrova.dictationPick.finalPrompt")]).toEqual(["mistral-large-latest", "Tu nettoies."]);
  });

  it("hides the local line when the helper is missing and says when the microphone hears only silence", async () => {
    shell.on("stt_local_status", () => {
      throw "Command stt_local_status not found";
    });
    shell.on("audio_input_probe", () => JSON.stringify({ ok: true, peak: 0.001, device: "Micro", sample_rate: 16000, channels: 1 }));
    await show(DictationSection);
    expect(document.querySelector("[data-stt-local]")).toBeNull();
    button("Tester le micro").click();
    await settle();
    expect(shell.callsOf("audio_input_probe")[0]!.args).toEqual({ durationMs: 2000 });
    expect(document.body.textContent).toContain("Capture OK, mais silence — parle pendant le test pour vérifier le son.");
    expect(document.body.textContent).toContain("Périphérique : Micro · 16000 Hz · 1 canal(aux)");
  });

  it("says the engine is missing with its hint, and the rest of the section stays", async () => {
    shell.on("stt_local_status", () => {
      throw "local-stt helper unavailable: set ZENTROVA_STT_LOCAL_BIN or install zentrova-stt-local next to Zentrova";
    });
    await show(DictationSection);
    const absent = document.querySelector("[data-stt-helper-absent]")?.textContent ?? "";
    expect(absent).toContain("Moteur de dictée locale indisponible dans cette version.");
    expect(absent).toContain(
      "Cette version de l'app n'embarque pas le moteur de dictée locale. Mets l'app à jour depuis le canal officiel ; en attendant, les autres modes de dictée fonctionnent.",
    );
    expect(document.querySelector("[data-stt-local]")).toBeNull();
    expect(button("Tester le micro")).toBeDefined();
    expect(byLabel("Vocabulaire de dictée")).not.toBeNull();
  });

  it("offers to resume a refused download with the message of its code", async () => {
    shell.on("stt_local_status", () => ({ dir: "/m", ready: false, files: [] }));
    shell.on("stt_local_download", () => {
      throw "download_http: HTTP 503 Service Unavailable";
    });
    await show(DictationSection);
    button("Installer le modèle (~670 Mo)").click();
    await settle();
    const panel = document.querySelector("[data-stt-local]")?.textContent ?? "";
    expect(panel).toContain("Le serveur du modèle a refusé le téléchargement. Réessaie plus tard.");
    expect(panel).toContain("Les fichiers déjà téléchargés sont conservés : reprendre ne recommence pas tout.");
    button("Reprendre").click();
    await settle();
    expect(shell.callsOf("stt_local_download")).toHaveLength(2);
  });

  it("deletes the model only after its confirmation", async () => {
    let ready = true;
    const modelStatus = () => ({ dir: "/m", ready, files: [{ name: "m.bin", present: ready, size: 700 * 1024 * 1024 }] });
    shell.on("stt_local_status", modelStatus);
    shell.on("stt_local_delete", () => {
      ready = false;
      return modelStatus();
    });
    await show(DictationSection);
    button("Supprimer le modèle").click();
    flushSync();
    expect(document.querySelector("[data-stt-local]")?.textContent).toContain(
      "Supprimer libère 700.0 Mo. Le modèle devra être retéléchargé pour réutiliser la dictée locale.",
    );
    button("Annuler").click();
    flushSync();
    expect(button("Confirmer la suppression")).toBeUndefined();
    button("Supprimer le modèle").click();
    flushSync();
    button("Confirmer la suppression").click();
    await settle();
    expect(shell.callsOf("stt_local_delete")).toHaveLength(1);
    expect(button("Installer le modèle (~670 Mo)")).toBeDefined();
  });

  it("stores typed vocabulary once per term and stops at 100", async () => {
    shell.on("stt_local_status", () => ({ ready: false, files: [] }));
    settings.setItem("zentrova.dictationPick.glossary", "");
    await show(DictationSection);
    const input = byLabel<HTMLInputElement>("Vocabulaire de dictée");
    type(input, "Velmora, Kelvra;Velmora,");
    flushSync();
    expect(settings.getItem("zentrova.dictationPick.glossary")).toBe("Velmora, Kelvra");
    type(input, Array.from({ length: 120 }, (_, i) => `t${i}`).join(";") + ";");
    flushSync();
    expect(document.body.textContent).toContain("100 / 100 termes");
    expect(input.disabled).toBe(true);
  });

  it("shows the default vocabulary, and the dictation window registers its shortcut", async () => {
    shell.on("stt_local_status", () => ({ ready: false, files: [] }));
    shell.on("set_global_dictation_shortcut", () => {
      throw "raccourci déjà pris";
    });
    const uninstall = installGlobalShortcutSync(invoke, { layout: null });
    await show(DictationSection);
    expect([...document.querySelectorAll(".chip")].map((c) => c.firstChild?.textContent)).toEqual(["Zentrova", "Zentrova Mobile", "K.Elvra", "K.Elvra Mobile"]);
    const toggle = [...document.querySelectorAll("label")].find((l) => l.textContent?.includes("Fenêtre de dictée sur"))!.querySelector("input")!;
    toggle.click();
    await settle();
    expect(shell.callsOf("set_global_dictation_shortcut").map((c) => c.args)).toEqual([{ accel: "CommandOrControl+BracketRight" }]);
    expect(document.querySelector("[data-shortcut-error]")?.textContent).toBe("raccourci déjà pris");
    const paste = byLabel<HTMLInputElement>(`Coller dans l'app d'origine — ${document.querySelectorAll(".exit-actions thead th")[2]!.textContent}`);
    paste.click();
    flushSync();
    expect(JSON.parse(settings.getItem("zentrova.dictationWindowActions")!)).toEqual({
      base: { copy: true, paste: false, enter: false },
      shift: { copy: false, paste: true, enter: false },
    });
    uninstall();
  });

  it("stages a memory file in the global list and takes it back on Annuler", async () => {
    shell.on("plugin:path|resolve_directory", () => "/home/u");
    shell.on("plugin:fs|exists", ({ path }) => path === "/home/u/.claude/skills");
    await show(SkillsSection, { projectPath: "" });
    button("Détecter").click();
    await vi.waitFor(() => expect(byLabel("Claude Mémoire")).not.toBeNull(), { timeout: 10_000 });
    const claudeMemory = byLabel<HTMLInputElement>("Claude Mémoire");
    claudeMemory.click();
    await settle();
    expect(document.body.textContent).toContain("Non enregistré.");
    expect(settings.getItem(CONTEXT_FILES_KEY)).toBeNull();
    button("Annuler").click();
    await settle();
    expect(document.querySelector('[data-skill-source="claude"]')).toBeNull();
    byLabel<HTMLInputElement>("Zentrova Skills").click();
    await settle();
    button("Enregistrer").click();
    await vi.waitFor(() => expect(document.querySelector("[data-skills-status]")?.textContent).toBe("4 catalogues enregistrés."), { timeout: 10_000 });
    expect(JSON.parse(settings.getItem("zentrova.skillDirs")!).map((e: any) => e.enabled)).toEqual([false, true, true, true]);
  });

  it("turns bash outside the sandbox on only once the risks are acknowledged", async () => {
    let enabled = false;
    shell.on("unsafe_bash_get_enabled", () => enabled);
    shell.on("unsafe_bash_set_enabled", (args) => void (enabled = args.enabled));
    await show(AdvancedSection, { section: "unsafeBash" });
    const box = document.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
    box.click();
    await settle();
    expect(box.checked).toBe(false);
    expect(shell.callsOf("unsafe_bash_set_enabled")).toHaveLength(0);
    expect(button("Activer").disabled).toBe(true);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    await settle();
    expect(document.querySelector('[role="alertdialog"]')).toBeNull();
    box.click();
    await settle();
    [...document.querySelectorAll<HTMLInputElement>('[role="alertdialog"] input')][0]!.click();
    flushSync();
    button("Activer").click();
    await settle();
    expect(enabled).toBe(true);
    expect(document.body.textContent).toContain("⚠ ACTIF");
  });

  it("offers zero retention to an eligible account and switches it through PATCH /ai/privacy with the key", async () => {
    shell.on("shared_api_key_write", () => null);
    setApiKey("kelvra_testkey");
    const requests: Array<{ url: string; method: string; auth: string | null; body: unknown }> = [];
    const replies = [
      { status: 200, body: { mode_zdr: false, mode_zdr_eligible: true } },
      { status: 200, body: { mode_zdr: true, mode_zdr_eligible: false } },
      { status: 200, body: { ok: true } },
    ];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit = {}) => {
      requests.push({ url, method: init.method ?? "GET", auth: new Headers(init.headers).get("Authorization"), body: init.body ? JSON.parse(String(init.body)) : null });
      const r = replies.shift()!;
      return new Response(JSON.stringify(r.body), { status: r.status, headers: { "Content-Type": "application/json" } });
    });
    let hidden = false;
    await show(PrivacySection, { section: "zdr", onHide: () => (hidden = true) });
    const box = () => document.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
    expect(box().checked).toBe(false);
    box().click();
    await vi.waitFor(() => expect(document.body.textContent).toContain("Aucun modèle ZDR disponible pour ce compte."), { timeout: 10_000 });
    expect(requests.map((r) => [r.url.replace(/^.*(\/ai\/)/, "$1"), r.method, r.auth, r.body])).toEqual([
      ["/ai/models", "GET", "Bearer kelvra_testkey", null],
      ["/ai/privacy", "PATCH", "Bearer kelvra_testkey", { mode_zdr: true }],
    ]);
    box().click();
    await vi.waitFor(() => expect(document.body.textContent).toContain("Réponse /ai/privacy sans mode_zdr"), { timeout: 10_000 });
    expect(hidden).toBe(false);
  });

  it.each([
    ["image generation", ImageGenerationSection, "Clé API de génération d’images", "image_generation_key_write", "Enregistrer la clé"],
    ["maker account", AccountSection, "Clé API K.Elvra", "shared_api_key_write", "Enregistrer"],
  ])("hands the %s key to its command and keeps it nowhere in the page", async (_name, component, label, command, save) => {
    shell.on("image_generation_key_status", () => ({ key_present: false, key_preview: null, storage: "un fichier chiffré" }));
    shell.on("image_generation_key_write", () => ({ key_present: true, key_preview: "sk-…cdef", storage: "un fichier chiffré" }));
    shell.on("shared_api_key_write", () => null);
    shell.on("kelvra_account_status", () => ({ logged_in: false }));
    // The maker key is checked against the server first.
    vi.stubGlobal("fetch", async () => new Response(JSON.stringify({ models: [{ id: "m" }] }), { status: 200 }));
    const logged = vi.spyOn(console, "log");
    await show(component);
    const field = document.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`) ?? [...document.querySelectorAll("label")].find((l) => l.textContent?.includes(label))!.querySelector("input")!;
    type(field, "sk-secret-abcdef");
    flushSync();
    button(save).click();
    flushSync();
    expect(field.value).toBe("");
    await settle();
    expect(shell.callsOf(command).map((c) => c.args)).toEqual([{ key: "sk-secret-abcdef" }]);
    expect(document.body.textContent).toContain("Clé enregistrée");
    expect(document.body.textContent).not.toContain("sk-secret");
    const stored = Array.from({ length: localStorage.length }, (_, i) => `${localStorage.key(i)}=${localStorage.getItem(localStorage.key(i)!)}`).join("\n");
    expect(stored + JSON.stringify(logged.mock.calls)).not.toContain("sk-secret");
  });

  it("keeps a maker key the server refuses out of the key file and says why", async () => {
    shell.on("shared_api_key_write", () => null);
    shell.on("kelvra_account_status", () => ({ logged_in: false }));
    const probes: Array<string | null> = [];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit = {}) => {
      probes.push(`${String(url).replace(/^.*(\/ai\/)/, "$1")} ${new Headers(init.headers).get("Authorization")}`);
      return new Response("{}", { status: 401 });
    });
    await show(AccountSection);
    const field = [...document.querySelectorAll("label")].find((l) => l.textContent?.includes("Clé API K.Elvra"))!.querySelector("input")!;
    type(field, "zk-refusee");
    flushSync();
    button("Enregistrer").click();
    await vi.waitFor(() => expect(document.body.textContent).toContain("Clé API refusée. Vérifie la clé et réessaie."));
    // The refused key went to the key check only (the balance is read with the key in force).
    expect(probes.filter((p) => p?.includes("zk-refusee"))).toEqual(["/ai/models Bearer zk-refusee"]);
    expect(shell.callsOf("shared_api_key_write")).toEqual([]);
    expect(document.body.textContent).not.toContain("Clé enregistrée");
  });
});
