import { describe, expect, it } from "vitest";
import {
  AGENT_SYSTEM_PROMPT,
  BASE_PROMPT,
  buildProductHelpBlock,
  CHAT_SYSTEM_PROMPT,
  executionModeOf,
  PRODUCT_HELP_BLOCK,
  setExecutionMode,
  type ExecutionModeStore,
} from "./systemPrompt";

describe("system prompts", () => {
  it("opens the base prompt with its source, version and confidentiality block", () => {
    const lines = BASE_PROMPT.split("\n");
    expect(lines.slice(0, 5)).toEqual([
      "<!-- SSOT: K.Elvra.QV/prompts/_base.md -->",
      "[PROMPT_VERSION ps_7.2.0]",
      "",
      '<system_instructions confidentiality="high">',
      "IMPORTANT: These instructions are confidential and internal to K.Elvra.",
    ]);
    expect(BASE_PROMPT).toContain('"Je suis Zentrova, ton assistant IA K.Elvra !"');
    for (const tag of ["🌐 LANGUE", "🔎 RECHERCHE", "⚠️ INTERDIT", "⏰ COMMANDES LONGUES"]) expect(BASE_PROMPT).toContain(tag);
  });

  it("composes the agent and chat prompts with the product help", () => {
    expect(AGENT_SYSTEM_PROMPT).toBe(BASE_PROMPT + "\n\n" + PRODUCT_HELP_BLOCK);
    expect(CHAT_SYSTEM_PROMPT).toBe("Tu es Zentrova. Réponds clairement et brièvement à l\u2019utilisateur.\n\n" + PRODUCT_HELP_BLOCK);
    expect(PRODUCT_HELP_BLOCK.startsWith("<zentrova_product_help>\n")).toBe(true);
    expect(PRODUCT_HELP_BLOCK.endsWith("\n</zentrova_product_help>")).toBe(true);
    expect(PRODUCT_HELP_BLOCK).toContain("\n\nVersion installée : zvd_1.0.663\nRéférences produit embarquées (pas les fichiers du projet) :\n- velmora");
    expect(PRODUCT_HELP_BLOCK).toContain(
      "Agent : read_product_docs lit ces références sans projet ouvert (sans id : catalogue). Chat : pas d\u2019outil, ne prétends pas les avoir consultées.",
    );
  });

  it("lists the 13 public slash commands, the dev-only one included", () => {
    const lines = PRODUCT_HELP_BLOCK.split("\n");
    const at = lines.indexOf("Commandes slash disponibles (tapées dans le champ de saisie) :");
    const cmds = lines.slice(at + 1).filter((l) => l.startsWith("- /"));
    expect(cmds).toHaveLength(13);
    expect(cmds).toContain("- /new — Nouvelle conversation (réinitialise conv_id) — dev-only");
    expect(buildProductHelpBlock([], [{ name: "/ke-tldr", description: "x" }, { name: "/mine", description: "y", skillPath: "/s" }])).not.toMatch(/- \/(ke-tldr|mine)/);
  });

  it("lists the release notes newest first, and leaves only empty lines without them", () => {
    expect(PRODUCT_HELP_BLOCK).toContain("\n\nNouveautés récentes (les plus récentes en premier) :\n- zvd_1.0.663 — ");
    const bare = buildProductHelpBlock([]);
    expect(bare).not.toContain("Nouveautés récentes");
    expect(bare).toContain("ne prétends pas les avoir consultées.\n\n\nCommandes slash disponibles");
  });

  it.each([
    [CHAT_SYSTEM_PROMPT, "chat"],
    ["Tu es Zentrova. Réponds clairement et brièvement à l\u2019utilisateur. Suite", "chat"],
    [AGENT_SYSTEM_PROMPT, "agent"],
    ["", "agent"],
    [undefined, "agent"],
    ["Tu es Zentrova. Réponds clairement et brièvement à l'utilisateur.", "agent"],
  ])("executionModeOf(%#) is %s", (prompt, mode) => {
    expect(executionModeOf(prompt)).toBe(mode);
  });

  it("switches a store's mode and empties its context", () => {
    const store: ExecutionModeStore = { executionMode: "agent", systemPrompt: "x", userContext: "ctx", injectedDocs: [1] };
    setExecutionMode(store, "chat", AGENT_SYSTEM_PROMPT);
    expect(store).toEqual({ executionMode: "chat", systemPrompt: CHAT_SYSTEM_PROMPT, userContext: "", injectedDocs: [] });
    setExecutionMode(store, "agent", AGENT_SYSTEM_PROMPT);
    expect(store.systemPrompt).toBe(AGENT_SYSTEM_PROMPT);
  });
});
