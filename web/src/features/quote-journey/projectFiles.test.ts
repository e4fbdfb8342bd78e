import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, mkdirSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { parseDocMeta } from "../project-context/docFormat";
import { installFakeShell } from "$lib/testing/fakeShell";
import { consentQueue, resetConsentForTests } from "../project-context/fileBridge";
import { nextQuoteNumberIn, seedQuoteProject, shellQuoteFiles, writeQuote } from "./projectFiles";
import { diskFiles } from "./diskFiles.testkit";
import { formFromDevisPrepare } from "./quoteForm";

let root = "";
beforeEach(() => {
  root = mkdtempSync(join(tmpdir(), "zv-devis-"));
});
afterEach(() => rmSync(root, { recursive: true, force: true }));

describe("seedQuoteProject", () => {
  it("writes the layout once and leaves the user's own files intact", async () => {
    mkdirSync(join(root, "modeles"));
    writeFileSync(join(root, "modeles", "MODELE_DEVIS.md"), "# Mon modèle {{numero_devis}}\n");
    expect(await seedQuoteProject(root, diskFiles)).toBe("4 fichier(s) créé(s) · 1 déjà présent(s), laissé(s) intact(s).");
    expect(readFileSync(join(root, "modeles", "MODELE_DEVIS.md"), "utf8")).toBe("# Mon modèle {{numero_devis}}\n");
    expect(parseDocMeta(readFileSync(join(root, "doc", "ref", "FACTURATION.md"), "utf8"))).toMatchObject({ type: "Reference", subject: "Faits métier — devis et factures" });
    expect(readFileSync(join(root, "en_cours", "README.md"), "utf8")).toMatch(/^# Documents en cours/);
    expect(await seedQuoteProject(root, diskFiles)).toBe("Déjà présents — 5 fichier(s) laissé(s) intact(s).");
    rmSync(join(root, "en_cours"), { recursive: true });
    rmSync(join(root, "modeles"), { recursive: true });
    rmSync(join(root, "doc"), { recursive: true });
    expect(await seedQuoteProject(root, diskFiles)).toBe("5 fichier(s) créé(s).");
  });
});

describe("nextQuoteNumberIn", () => {
  it.each([
    [[], "DEV-2026-001"],
    [["DEV-2026-007_martin.md", "dev-2026-012_x.md", "README.md"], "DEV-2026-013"],
    [["DEV-2025-044_a.md", "DEV-2026-099_b.html", "FAC-2026-050_c.md"], "DEV-2026-001"],
  ])("with %j in en_cours gives %s", async (names, next) => {
    mkdirSync(join(root, "en_cours"));
    for (const n of names) writeFileSync(join(root, "en_cours", n), "");
    expect(await nextQuoteNumberIn(root, diskFiles, 2026)).toBe(next);
  });

  it("starts at 001 without an en_cours folder", async () => {
    expect(await nextQuoteNumberIn(root, diskFiles, 2027)).toBe("DEV-2027-001");
  });
});

describe("writeQuote", () => {
  const form = (numeroDevis: string) => ({
    ...formFromDevisPrepare({ client_nom: "Société Générale & Fils", lignes: [1, 2, 3].map((i) => ({ designation: `Article ${i}`, qte: 1, pu_ht: 19.99 })) }),
    numeroDevis,
    dateEmission: "15/12/2026",
    dateValidite: "14/01/2027",
  });

  it("writes the md and its HTML twin with French amounts, using the built-in templates when none is seeded", async () => {
    const names = await writeQuote(root, diskFiles, form("DEV-2026-001"));
    expect(names).toEqual({ mdName: "DEV-2026-001_societe-generale-fils.md", htmlName: "DEV-2026-001_societe-generale-fils.html" });
    const md = readFileSync(join(root, "en_cours", names.mdName), "utf8");
    expect(md).toContain("- **Total TTC : 71,96 €**");
    expect(md).toContain("- Total HT : 59,97 €\n- TVA (20 %) : 11,99 €");
    const html = readFileSync(join(root, "en_cours", names.htmlName), "utf8");
    expect(html).toContain("Société Générale &amp; Fils");
    expect(html).toContain("71,96 €");
  });

  it("uses the project's own template", async () => {
    await seedQuoteProject(root, diskFiles);
    writeFileSync(join(root, "modeles", "MODELE_DEVIS.md"), "Devis {{numero_devis}} pour {{client_nom}} : {{total_ttc}}\n");
    const names = await writeQuote(root, diskFiles, form("DEV-2026-002"));
    expect(readFileSync(join(root, "en_cours", names.mdName), "utf8")).toBe("Devis DEV-2026-002 pour Société Générale & Fils : 71,96 €\n");
  });

  it("keeps a number holding / and .. inside en_cours, and as typed in the documents", async () => {
    const names = await writeQuote(root, diskFiles, form("../../DEV/2026"));
    expect(names.mdName).toBe("------DEV-2026_societe-generale-fils.md");
    expect(readdirSync(root).sort()).toEqual(["en_cours"]);
    expect(readdirSync(join(root, "en_cours")).sort()).toEqual([names.htmlName, names.mdName].sort());
    expect(readFileSync(join(root, "en_cours", names.mdName), "utf8")).toMatch(/^# Devis \.\.\/\.\.\/DEV\/2026$/m);
  });
});

describe("shellQuoteFiles", () => {
  // The shell makes folders only in the dot-folder; elsewhere the back end's scoped write makes them.
  const shellFor = (scope: string) =>
    installFakeShell({
      "plugin:fs|mkdir": ({ path }) => {
        if (!path.startsWith(scope)) throw `forbidden path: ${path}`;
      },
      "plugin:fs|write_text_file": ({ path }) => {
        if (!path.startsWith(scope)) throw `forbidden path: ${path}`;
      },
      write_file_scoped: ({ targetPath }) => {
        if (targetPath.includes("/refus/")) throw JSON.stringify({ kind: "needs_consent", path: targetPath, op: "write" });
        return null;
      },
    });

  it.each([
    ["the dot-folder, through the shell", "/h/.kelvra/devis-factures/en_cours/a.md", ["plugin:fs|mkdir", "plugin:fs|write_text_file"]],
    ["a project elsewhere, through the scoped write", "/h/projets/atelier/en_cours/a.md", ["plugin:fs|mkdir", "write_file_scoped"]],
  ])("writes in %s", async (_where, path, commands) => {
    const shell = shellFor("/h/.kelvra/");
    try {
      await shellQuoteFiles("/h/p").writeText(path, "# Devis");
      expect(shell.calls.map((c) => c.cmd)).toEqual(commands);
      expect(shell.calls[0]!.args).toMatchObject({ path: path.replace(/\/a\.md$/, "") });
    } finally {
      shell.uninstall();
    }
  });

  it("a write needing consent is asked on the card and fails with the refusal when refused; a refused folder is no failure", async () => {
    const shell = shellFor("/h/.kelvra/");
    try {
      await expect(shellQuoteFiles("/h/refus").mkdir("/h/refus/en_cours")).resolves.toBeUndefined();
      let shown: unknown = null;
      const stop = consentQueue.subscribe((state) => (shown = state.current));
      const written = shellQuoteFiles("/h/refus").writeText("/h/refus/en_cours/a.md", "x");
      await vi.waitFor(() => expect(shown).toMatchObject({ path: "/h/refus/en_cours/a.md", op: "write", projectPath: "/h/refus", convId: null }));
      consentQueue.decide({ kind: "reject" });
      stop();
      await expect(written).rejects.toThrow("L'utilisateur a refusé l'écriture sur /h/refus/en_cours/a.md.");
    } finally {
      resetConsentForTests();
      shell.uninstall();
    }
  });
});
