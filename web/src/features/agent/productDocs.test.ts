import { describe, expect, it } from "vitest";
import { readProductDocs } from "./productDocs";
import { REFERENCE_INDEX, topicSubject } from "./productTopics";
import { renderToolSheet, TOOL_DOCS } from "./toolDocs";
import { publicToolCatalogue } from "./toolCatalogue";

const UNKNOWN_REF = "Référence inconnue. Identifiants disponibles : velmora, zentrova, settings, skills, capabilities.";

describe("tool sheets", () => {
  it("embeds the fourteen documents", () => {
    expect(Object.keys(TOOL_DOCS).sort()).toEqual(
      ["calendar", "connector", "contacts", "generate_image", "notes", "open_project", "open_settings", "query_data", "read_conversation", "read_file", "read_provider_quotas", "run_bash", "search_files", "write_file"],
    );
  });

  it("renders a tool without document as its parameter list", () => {
    expect(renderToolSheet("peek")).toBe(
      [
        "Source : schéma servi + documentation produit embarquée · id=tool:peek",
        "",
        "- **subject :** Outil peek",
        "- **doc_brief :** Show project instructions, docs and Git overview.",
        "",
        "---",
        "",
        "## Résumé",
        "",
        "### Paramètres",
        "- reason (string, facultatif)",
        "- force_read (boolean, facultatif)",
      ].join("\n"),
    );
  });

  it("renders a tool with summary and details", () => {
    const sheet = renderToolSheet("read_provider_quotas");
    expect(sheet).toContain("### Paramètres\nAucun.\n\nRenvoie les quotas exposés");
    expect(sheet).toContain("\n\n---\n\n## Détails\n\n- L’outil ne change jamais de fournisseur");
    expect(sheet).not.toContain("## Résumé\n\nRenvoie");
  });

  it("puts all of write_file after the parameters, without a details part", () => {
    const sheet = renderToolSheet("write_file");
    expect(sheet).not.toContain("## Détails");
    expect(sheet).toContain("## Pour tous");
  });

  it("writes enums after the name and type part", () => {
    expect(renderToolSheet("generate_image")).toContain("- tier (string, facultatif) Valeurs : draft, detail.");
    expect(renderToolSheet("read_conversation")).toContain(
      "- verbosity (string, facultatif) — Detail per message: 0 user/assistant only, 1 tool calls, 2 results (needs around_msg_idx). Valeurs : 0_toolgroup, 1_toolsummary, 2_toolresult.",
    );
  });

  it("shows the public ask_user and the multi-edit edit_file", () => {
    expect(renderToolSheet("ask_user")).toContain("- gate (object, facultatif)");
    expect(renderToolSheet("edit_file")).toContain("- edits (array, facultatif)");
  });
});

describe("read_product_docs", () => {
  it("answers the catalogue without id", () => {
    const text = readProductDocs({});
    const lines = text.split("\n");
    expect(lines[0]).toBe("Documentation Zentrova embarquée");
    expect(text).toContain(REFERENCE_INDEX);
    expect(lines.at(-2)).toBe(
      "Fiche détaillée rédigée : tool:read_file, tool:generate_image, tool:search_files, tool:write_file, tool:run_bash, tool:read_conversation, tool:read_provider_quotas, tool:open_project, tool:calendar, tool:contacts, tool:notes, tool:query_data, tool:open_settings, tool:connector ; les autres outils ont leur fiche de paramètres.",
    );
    expect(lines.at(-1)).toBe("Lire une référence avec son id.");
  });

  it.each([
    [{ id: null }, "id doit être un identifiant du catalogue."],
    [{ id: 3 }, "id doit être un identifiant du catalogue."],
    [{ id: "" }, UNKNOWN_REF],
    [{ id: "Velmora" }, UNKNOWN_REF],
    [{ id: "tool:" }, "Outil inconnu. Outils disponibles : " + publicToolCatalogue().map((t) => t.name).join(", ") + "."],
  ])("%j fails with its text", (input, message) => {
    expect(() => readProductDocs(input)).toThrow(message);
  });

  it("answers a topic with its source line and unchanged content", () => {
    const text = readProductDocs({ id: "settings" });
    expect(text.startsWith("Source : documentation produit embarquée · id=settings\n\n- **subject :** Réglages et accord utilisateur\n")).toBe(true);
  });

  it("builds the reference index from the subjects", () => {
    expect(REFERENCE_INDEX.split("\n")).toEqual([
      "- velmora — Velmora — mémoire documentaire du projet",
      "- zentrova — Zentrova — interface et modes",
      "- settings — Réglages et accord utilisateur",
      "- skills — Skills et commandes personnalisés — créer, modifier",
      "- capabilities — Capacités — outils, ouvrir un projet, piloter une app ou un site ouvert, sandbox, réglages Bash, Claude Code, Git/GitHub, limites",
      "- tool:<outil> — fiche d’un outil : paramètres, comportement et limites",
    ]);
    expect(topicSubject("pas d'en-tête", "x")).toBe("x");
  });
});

describe("what the docs tell the model about this build's shell", () => {
  // The Linux build confines run_bash: no reference may tell the model it runs unconfined here.
  it.each([
    ["capabilities", /Linux : `run_bash` tourne aussi en sandbox, au premier plan comme en arrière-plan/],
    ["tool:run_bash", /- Linux : premier plan et arrière-plan en sandbox/],
  ])("%s says Linux confines the command, cuts the network, keeps the project writable and how to leave", (id, linux) => {
    const text = readProductDocs({ id });
    expect(text).toMatch(linux);
    expect(text).toMatch(/aucun réseau/i);
    expect(text).toMatch(/seuls le projet \(et ses worktrees\) et le dossier temporaire de la commande sont modifiables/);
    expect(text).toMatch(/relance ponctuelle[^.]*« Bash hors sandbox »/);
    expect(text).not.toMatch(/Linux : pas de sandbox|Windows et Linux/);
    // Windows keeps its own, unconfined, statement.
    expect(text).toMatch(/Windows : pas de sandbox système/);
  });

  it("names Linux in the run_bash schema and the capabilities brief", () => {
    const runBash = publicToolCatalogue().find((t: { name: string }) => t.name === "run_bash") as { description: string };
    expect(runBash.description).toBe("Run a shell command in the project (sandboxed on macOS and Linux), optionally in background.");
    expect(readProductDocs({ id: "capabilities" })).toContain("sur macOS et sur Linux les commandes shell tournent dans une sandbox");
  });
});

