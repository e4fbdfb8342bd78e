import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetSettingsForTests, settings } from "$lib/settings";
import {
  DEFAULT_SESSION_STATE_TOKEN_BATCH,
  getSessionStateReminderEnabled,
  getSessionStateTokenBatch,
  SESSION_STATE_REMINDER_KEY,
  SESSION_STATE_TOKENS_KEY,
  setSessionStateReminderEnabled,
  setSessionStateTokenBatch,
} from "$lib/settings";
import { createAssistantMessage, createUserMessage } from "$features/chat";
import { configureContextServices } from "$features/context-build";
import { applyPreSendInjections } from "$features/context-build/build";
import { resetContextServicesForTests } from "$features/context-build/services";
import { makeContext } from "$features/context-build/testContext";
import { installFakeTree, type FakeTree } from "$features/project-context/testFiles";
import { injectSessionReminder, resetReminderStatesForTests } from "$features/context-build/sessionReminder";
import { CHECKOUT_GIT_PROCEDURE, installProcedures } from "./index";

let tree: FakeTree | null = null;
const today = () => {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
};

beforeEach(() => {
  resetSettingsForTests();
  installProcedures();
  configureContextServices({ runningJobs: async () => [], wakeSummary: () => ({ pending: [], recent: [] }), skillsCatalogueBlock: async () => null });
});
afterEach(() => {
  resetContextServicesForTests();
  tree?.shell.uninstall();
  tree = null;
});

async function prefixFor(command: "/checkout" | "/memory", files: Record<string, string>, options: { git?: boolean; welcome?: boolean; project?: string } = {}) {
  const project = options.project ?? "/home/u/p";
  tree = installFakeTree(files);
  tree.shell.on("checkout_is_git_repo", () => options.git === true);
  configureContextServices({ isWelcomeProject: async () => options.welcome === true });
  const ctx = makeContext({ projectPath: project });
  ctx.store.messages = [createUserMessage(command), createAssistantMessage()];
  const result = await applyPreSendInjections(ctx, { projectPath: project, checkoutForwarded: command === "/checkout", memoryForwarded: command === "/memory" });
  return { prefix: String(ctx.store.messages.find((m) => m.type === "user")!.systemTagPrefix ?? ""), result };
}

describe("procedures attached to the forwarded command", () => {
  it.each([
    ["git", { git: true }, ["Commande /checkout — procédure NOYAU, embarquée dans l'application. Applique-la telle quelle, sans l'annoncer et sans en discuter.", "« Clôturer la session ? »", "`checkout_report`", "« 📊 Bilan »", "« ⏭️ Reste »", "« — nouveau »"]],
    ["simple", { git: false }, ["« Enregistrer — sauvegarder le bilan proposé dans le fichier point-de-session.md du dossier »", "`session_name` « {today} · <même titre> »"]],
    ["welcome", { git: true, welcome: true }, ["`session_name` « Point de session »", "exactement une fois"]],
  ] as const)("/checkout in the %s regime", async (regime, options, sentences) => {
    const { prefix, result } = await prefixFor("/checkout", {}, options);
    expect(result.checkoutRegime).toBe(regime);
    expect(prefix).toMatch(/^<sys>Commande \/checkout/);
    for (const s of sentences) expect(prefix).toContain(s.replace("{today}", today()));
    expect(prefix).not.toContain("{{TODAY}}");
  });

  it.each([
    ["fresh", {}, "Installe la mémoire à partir de zéro", "« Intactes : »"],
    ["existing", { "/home/u/p/doc/ref/ARCHITECTURE.md": "# A" }, "Mode complétion, jamais de remise à zéro", "Installe la mémoire"],
  ] as const)("/memory with a %s memory", async (_state, files, present, absent) => {
    const { prefix, result } = await prefixFor("/memory", files);
    expect(result.blocked).toBe(false);
    expect(prefix).toContain(present);
    expect(prefix).not.toContain(absent);
    for (const s of [
      "« Écrire la mémoire du projet ? »",
      "« Accepter » (« Écrire les fichiers listés »)",
      "« Annuler » (« Ne rien écrire ; indiquer ensuite ce qu'il faut changer »)",
      "« pointeur mémoire (à créer) »",
      "« Mémoire du projet (Velmora) : avant toute tâche, lis `doc/_INDEX.md` et les refs reliées ; les refs sont le savoir vivant (`doc/ref/`), les logs sont des faits datés (`doc/log/`) ; en fin de session, `/checkout`. »",
      `« doc/log/${today()}_memoire-initiale.md »`,
    ])
      expect(prefix).toContain(s);
    expect(prefix).not.toContain("{{TODAY}}");
  });

  it("replaces every date placeholder, not only the first", () => {
    expect(CHECKOUT_GIT_PROCEDURE.split("{{TODAY}}").length - 1).toBeGreaterThan(1);
  });
});

describe("session reminder settings", () => {
  beforeEach(() => resetSettingsForTests());

  it.each([
    [200, "1000"],
    [1000.4, "1000"],
    [12_345.6, "12346"],
    [-5, "1000"],
    [Number.NaN, String(DEFAULT_SESSION_STATE_TOKEN_BATCH)],
  ])("setSessionStateTokenBatch(%d) stores %s", (value, stored) => {
    setSessionStateTokenBatch(value);
    expect(settings.getItem(SESSION_STATE_TOKENS_KEY)).toBe(stored);
    expect(getSessionStateTokenBatch()).toBe(Number(stored));
  });

  it.each([["0"], ["-5"], ["abc"], ["1e5"], ["12.5"], [""]])("a stored %j reads as the default batch", (stored) => {
    settings.setItem(SESSION_STATE_TOKENS_KEY, stored);
    expect(getSessionStateTokenBatch()).toBe(50_000);
  });

  it("the reminder is on unless stored exactly false", () => {
    expect(getSessionStateReminderEnabled()).toBe(true);
    setSessionStateReminderEnabled(false);
    expect([settings.getItem(SESSION_STATE_REMINDER_KEY), getSessionStateReminderEnabled()]).toEqual(["false", false]);
    settings.setItem(SESSION_STATE_REMINDER_KEY, "FALSE");
    expect(getSessionStateReminderEnabled()).toBe(true);
  });
});

describe("session reminder batch", () => {
  afterEach(() => resetReminderStatesForTests());

  async function reminded(convId: string, tokens: number): Promise<boolean> {
    const reply = { ...createAssistantMessage(), streaming: false, usage: { tok_in: tokens } };
    const added: string[] = [];
    await injectSessionReminder({
      messages: [createUserMessage("go"), reply, createUserMessage("encore")],
      convId,
      sessionState: { todo: [] },
      dirtyFiles: [],
      workingFolder: null,
      runtime: { model: "m", modelId: "m", transport: "saas", mode: "agent" },
      projectPath: "/home/u/p",
      append: (t) => added.push(t),
    });
    return added.join("").includes("Rappel interne silencieux session_state");
  }

  it("comes once a batch set through the settings is reached, and not when switched off", async () => {
    setSessionStateTokenBatch(2_000);
    expect(await reminded("c-small", 1_999)).toBe(false);
    expect(await reminded("c-big", 2_000)).toBe(true);
    setSessionStateReminderEnabled(false);
    expect(await reminded("c-off", 5_000)).toBe(false);
  });
});
