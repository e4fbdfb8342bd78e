// @vitest-environment jsdom
// The output tools on a temporary home with the real back end: the write_file router by
// extension, the real-folder and work-copy lines, mail drafts read back by Python's `email`
// package, artifacts, and the image tools.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { PDFDocument } from "pdf-lib";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { registerReadFile, resetApprovalsForTests } from "$features/agent-guards";
import { setToolHomeForTests } from "$features/agent-loop/toolPaths";
import { setWorkMode } from "$features/turn-notes";
import { resetGrantedFoldersForTests, type WriteToolContext } from "$features/write-guards";
import { grantFolder, installTestDisk, writeFixture, type TestDisk } from "$features/write-guards/testDisk";
import { buildEml, encodeHeaderText, formatAddress, rfc5322Date } from "./eml";
import { runOutputTool } from "./tools";
import { setWriteRoutes, writeFileTool, type WriteRouteContext } from "./router";

let disk: TestDisk;
let proj = "";
let ctx: WriteToolContext;
const routed: Array<[string, Record<string, unknown>]> = [];

beforeAll(() => {
  disk = installTestDisk("zv-output-");
  proj = join(disk.home, "proj");
  writeFixture(join(proj, "README.md"), "# p\n");
  // The tools read through the scoped commands: the project and the folders the tests read
  // beside it are granted, as the consent card's « Dossier » answers would.
  for (const folder of [proj, join(disk.home, "clients"), join(disk.home, "Documents")]) grantFolder(disk, proj, folder);
  // A work copy reads its original under the no-project key.
  grantFolder(disk, "", join(disk.home, "clients"));
  ctx = { projectPath: proj, root: proj, convId: "conv-out", runBashCwd: null };
  setToolHomeForTests(disk.home);
  setWriteRoutes({
    table: async (args) => (routed.push(["table", args]), { output: "table", isError: false }),
    officeEdit: async (args) => (routed.push(["officeEdit", args]), { output: "edit", isError: false }),
  });
});
afterAll(() => {
  setToolHomeForTests(null);
  disk?.dispose();
});
beforeEach(() => {
  routed.length = 0;
  localStorage.clear();
  resetGrantedFoldersForTests();
  resetApprovalsForTests();
});

describe("the write_file router", { timeout: 60_000 }, () => {
  const existingDocx = () => join(proj, "lettre.docx");

  it.each<[string, Record<string, unknown>, string]>([
    ["a .txt target", { path: "notes.txt", markdown: "x" }, "`path` doit finir par .xlsx, .csv, .docx, .pptx, .pdf ou .eml"],
    ["a .csv given Markdown", { path: "t.csv", markdown: "| a |\n|---|\n| 1 |" }, ".csv = tableaux : `sheets` ou `source`, pas `markdown` (le Markdown s'écrit en .docx ou .pptx)"],
    ["a .docx with ops and another source", { path: "lettre.docx", ops: [{ op: "replace" }], source: "autre.docx" }, "un .docx existant se modifie en place : `path` = le fichier, `ops` sans `source`"],
    ["a .pptx from a source without Markdown", { path: "s.pptx", source: "data.csv" }, ".pptx s'écrit depuis `markdown` ; des tableaux de données s'écrivent en .xlsx ou .csv"],
    ["a .pdf without a form", { path: "f.pdf", markdown: "# x" }, "write_file : .pdf : `source` (formulaire à remplir) + `fields` ; un PDF de texte s'écrit avec create_file"],
    ["a .eml without subject", { path: "m.eml", markdown: "x" }, "write_file : .eml : `title` = objet du mail (requis), `markdown` = corps"],
  ])("refuses %s", async (_label, args, text) => {
    expect(await writeFileTool(args, ctx)).toEqual({ output: text, isError: true });
    expect(routed).toEqual([]);
  });

  it.each<[string, Record<string, unknown>, string]>([
    ["new sheets", { path: "t.xlsx", sheets: [{ name: "A", rows: [[1]] }] }, "table"],
    ["a CSV from a source", { path: "t.csv", source: "in.csv", markdown: "ignored" }, "table"],
    ["ops on a .docx without source", { path: "lettre.docx", ops: [{ op: "replace" }] }, "officeEdit"],
    ["ops on a .xlsx whose source is itself", { path: "t.xlsx", ops: [{ op: "set_cell" }], source: "t.xlsx" }, "officeEdit"],
    ["ops on a .xlsx with sheets", { path: "t.xlsx", ops: [{ op: "set_cell" }], sheets: [] }, "table"],
  ])("sends %s to its writer", async (_label, args, route) => {
    expect((await writeFileTool(args, ctx)).isError).toBe(false);
    expect(routed.map(([r]) => r)).toEqual([route]);
  });

  it("gives the plugged routes the main-checkout guard and the guarded writer with its backups", async () => {
    let seen: WriteRouteContext | null = null;
    setWriteRoutes({ table: async (_args, routeCtx) => ((seen = routeCtx), { output: "table", isError: false }) });
    await writeFileTool({ path: "t.csv", sheets: [] }, { ...ctx, runBashCwd: join(proj, ".claude/worktrees/is-1-t-00000000") });
    const route = seen as unknown as WriteRouteContext;
    expect(await route.guard(join(proj, "t.csv"))).toContain("🛑 Refus d'exécution du tool write_file");
    const abs = writeFixture(join(proj, "plugged.csv"), "old");
    await expect(route.writeGuarded(abs, "plugged.csv", new TextEncoder().encode("new"), false, proj, null, abs)).rejects.toThrow("(c'est la source");
    const notes = await route.writeGuarded(abs, "plugged.csv", new TextEncoder().encode("new"), true, proj, null);
    expect(notes[0]).toMatch(/^sauvegarde de l'ancien fichier : .*plugged\.sauvegarde-\d{8}-\d{6}\.csv$/);
    expect(readFileSync(abs, "utf8")).toBe("new");
    setWriteRoutes({ table: async (args) => (routed.push(["table", args]), { output: "table", isError: false }) });
  });

  it("writes a Word document and a presentation from Markdown, and refuses to replace them without overwrite", async () => {
    const docx = await writeFileTool({ path: "lettre.docx", markdown: "# Bonjour\n\nTexte." }, ctx);
    expect(docx.output).toMatch(/^lettre\.docx écrit \(\d+ octets\) · /);
    const pptx = await writeFileTool({ path: "deck.pptx", markdown: "# Un\n\n- a\n\n# Deux" }, ctx);
    expect(pptx.isError, pptx.output).toBe(false);
    expect(readFileSync(existingDocx()).subarray(0, 2).toString()).toBe("PK");
    const again = await writeFileTool({ path: "lettre.docx", markdown: "# Autre" }, ctx);
    expect(again).toEqual({ output: "write_file : lettre.docx existe déjà. Autre nom, ou overwrite:true (une copie de sauvegarde est faite avant).", isError: true });
    const replaced = await writeFileTool({ path: "lettre.docx", markdown: "# Autre", overwrite: true }, ctx);
    expect(replaced.output).toContain(`sauvegarde de l'ancien fichier : ${join(disk.home, ".kelvra", "sauvegardes", "lettre.sauvegarde-")}`);
  });

  it("fills a copy of a PDF form, never the form itself", async () => {
    const pdf = await PDFDocument.create();
    const page = pdf.addPage([300, 200]);
    pdf.getForm().createTextField("nom").addToPage(page, { x: 20, y: 100, width: 150, height: 20 });
    writeFileSync(join(proj, "form.pdf"), await pdf.save());
    expect(await writeFileTool({ path: "form.pdf", source: "form.pdf", fields: { nom: "Ana" } }, ctx)).toEqual({
      output: "write_file : `path` = `source` : le formulaire d'origine n'est jamais modifié",
      isError: true,
    });
    const r = await writeFileTool({ path: "rempli.pdf", source: "form.pdf", fields: { nom: "Ana" } }, ctx);
    const size = readFileSync(join(proj, "rempli.pdf")).length;
    expect(r.output.split("\n").slice(0, 2)).toEqual([`rempli.pdf écrit (${size} octets), copie de form.pdf ; relu :`, "- nom = Ana"]);
  });

  it("writes under the real Desktop when the path names Bureau", async () => {
    const r = await writeFileTool({ path: "~/Bureau/note.docx", markdown: "# Note" }, ctx);
    expect(r.output.split("\n")[0]).toBe("~/Bureau/note.docx → ~/Desktop/note.docx (dossier réel)");
    expect(existsSync(join(disk.home, "Desktop", "note.docx"))).toBe(true);
  });

  it("writes a document in copy mode to its work copy and says so", async () => {
    const original = writeFixture(join(disk.home, "clients", "offre.docx"), "original");
    setWorkMode(original, "copie");
    const r = await writeFileTool({ path: original, markdown: "# Offre", overwrite: true }, ctx);
    const copy = join(disk.home, "Documents", "Zentrova", "offre.docx");
    expect(r.output.split("\n")[0]).toBe(
      `écrit dans la copie de travail ${copy} ; original intact : ${original}. Mode réglé sur la puce du fichier : ne pas réessayer l'original, le dire à l'utilisateur (il bascule la puce s'il veut l'original).`,
    );
    expect(readFileSync(original, "utf8")).toBe("original");
    expect(readFileSync(copy).subarray(0, 2).toString()).toBe("PK");
  });
});

const PY_READ_EML = String.raw`
import email, json, sys
from email import policy
raw = open(sys.argv[1], "rb").read()
msg = email.message_from_bytes(raw, policy=policy.default)
parts = [p for p in msg.walk() if not p.is_multipart()]
print(json.dumps({
  "subject": str(msg["Subject"]),
  "to": [a.addr_spec for a in msg["To"].addresses],
  "toNames": [a.display_name for a in msg["To"].addresses],
  "cc": [a.addr_spec for a in msg["Cc"].addresses] if msg["Cc"] else [],
  "unsent": msg["X-Unsent"],
  "date": email.utils.parsedate_to_datetime(msg["Date"]).isoformat(),
  "types": [p.get_content_type() for p in parts],
  "text": parts[0].get_content(),
  "html": parts[1].get_content(),
  "files": [[p.get_filename(), p.get_content().decode("latin1") if isinstance(p.get_content(), bytes) else p.get_content()] for p in parts[2:]],
}, default=str))
`;

const pythonRead = (path: string) => JSON.parse(execFileSync("python3", ["-c", PY_READ_EML, path], { encoding: "utf8" }));

describe("mail drafts", { timeout: 60_000 }, () => {
  const subject = "Réunion été à Genève — ordre du jour détaillé";

  it("writes a draft that Python's email package reads back whole", async () => {
    writeFixture(join(proj, "devis.pdf"), "%PDF-1.4 fake");
    const r = await writeFileTool(
      {
        path: "brouillon.eml",
        title: subject,
        markdown: "Bonjour **Anne**,\n\n- point 1\n- <b>point</b> 2\n",
        to: ["Anne Élise <anne@exemple.fr>", "bob@exemple.org"],
        cc: " carla@exemple.com ",
        attachments: ["devis.pdf"],
      },
      ctx,
    );
    expect(r.isError, r.output).toBe(false);
    const lines = r.output.split("\n");
    expect(lines[0]).toMatch(/^brouillon\.eml écrit \(\d+ octets\) : brouillon, rien n'est envoyé\. Relu :$/);
    expect(lines).toContain(`- **Objet** : ${subject}`);
    expect(lines).toContain("- PJ devis.pdf (13 octets)");
    expect(lines).toContain("Outlook l'ouvre en rédaction ; Apple Mail l'affiche en lecture : Message › Renvoyer (⇧⌘D) le met en rédaction. L'utilisateur relit et envoie.");
    const read = pythonRead(join(proj, "brouillon.eml"));
    expect(read).toMatchObject({
      subject,
      to: ["anne@exemple.fr", "bob@exemple.org"],
      toNames: ["Anne Élise", ""],
      cc: ["carla@exemple.com"],
      unsent: "1",
      types: ["text/plain", "text/html", "application/pdf"],
      files: [["devis.pdf", "%PDF-1.4 fake"]],
    });
    expect(read.text).toBe("Bonjour **Anne**,\n\n- point 1\n- <b>point</b> 2\n");
    expect(read.html).toContain("<strong>Anne</strong>");
    expect(read.html).toContain("&lt;b&gt;point&lt;/b&gt; 2");
    expect(read.html.startsWith('<!doctype html><html><head><meta charset="utf-8"></head><body style="font-family: -apple-system, Helvetica, Arial, sans-serif; font-size: 14px">')).toBe(true);
  });

  it("cuts a long accented subject into encoded words of at most 45 bytes, whole characters", () => {
    const text = "é".repeat(30);
    const words = encodeHeaderText(text).split("\r\n ");
    expect(words.length).toBeGreaterThan(1);
    const decoded = words.map((w) => Buffer.from(/^=\?UTF-8\?B\?(.*)\?=$/.exec(w)![1]!, "base64"));
    expect(decoded.every((b) => b.length <= 45 && b.toString("utf8").length * 2 === b.length)).toBe(true);
    expect(decoded.map((b) => b.toString("utf8")).join("")).toBe(text);
    expect(encodeHeaderText("Plain subject")).toBe("Plain subject");
  });

  it("dates in English with the local offset, lines ending in CR LF", () => {
    const date = new Date(2026, 6, 4, 8, 9, 10);
    expect(rfc5322Date(date)).toMatch(/^Sat, 4 Jul 2026 08:09:10 [+-]\d{4}$/);
    const eml = new TextDecoder().decode(buildEml({ to: [], cc: [], subject: "x", markdown: "", attachments: [{ name: "café \"1\".txt", bytes: new Uint8Array([65]) }], date, boundaryId: "b" }));
    expect(eml.endsWith("--ke-b--\r\n")).toBe(true);
    expect(eml.split("\r\n").some((l) => l.includes("\n"))).toBe(false);
    expect(eml).toContain(`Content-Disposition: attachment; filename="caf_ _1_.txt"; filename*=UTF-8''caf%C3%A9%20%221%22.txt`);
    expect(eml).not.toContain("To: ");
  });

  it.each([
    ["a@b.fr", "a@b.fr"],
    ["  Anne <a@b.fr> ", '"Anne" <a@b.fr>'],
    ['"Dupont, \\"J\\"" <j@d.fr>', '"Dupont, \\\\\\"J\\\\\\"" <j@d.fr>'],
    ["Élise <e@x.fr>", "=?UTF-8?B?w4lsaXNl?= <e@x.fr>"],
  ])("formats %s", (input, header) => {
    expect(formatAddress(input)).toBe(header);
  });

  it.each(["a@b", "a b@c.fr", "<a@b.fr", "x@y;z.fr", ""])("refuses the address %j", (input) => {
    expect(() => formatAddress(input)).toThrow(`adresse « ${input.trim()} » invalide`);
  });

  it("answers a bad address with the expected forms", async () => {
    const r = await writeFileTool({ path: "m.eml", title: "t", to: "pas-une-adresse" }, ctx);
    expect(r).toEqual({ output: "write_file : .eml : adresse « pas-une-adresse » invalide ; forme « prenom.nom@exemple.fr » ou « Nom <prenom.nom@exemple.fr> »", isError: true });
  });

  it("attaches a file outside the project only once the conversation has read it", async () => {
    const outside = writeFixture(join(disk.home, "Documents", "contrat.pdf"), "%PDF contrat");
    const args = { path: "pj.eml", title: "Contrat", attachments: outside };
    expect(await writeFileTool(args, ctx)).toEqual({
      output: `write_file : pièce jointe « ${outside} » non accordée : lis-le d'abord ou dépose-le dans la conversation`,
      isError: true,
    });
    registerReadFile("conv-out", outside);
    const r = await writeFileTool(args, ctx);
    expect(r.output).toContain("- PJ contrat.pdf (12 octets)");
  });
});

describe("artifacts and images", { timeout: 60_000 }, () => {
  it.each<[string, () => string, string]>([
    ["an empty ZIP", () => writeFixture(join(proj, "vide.zip"), ""), "Artefact vide refusé : $"],
    ["a ZIP without signature", () => writeFixture(join(proj, "faux.zip"), "PKxx"), "Archive ZIP invalide (signature PK absente) : $"],
    ["an HTML file without html", () => writeFixture(join(proj, "page.htm"), "<p>hi</p>"), "Document HTML invalide (balise html ou doctype absent) : $"],
    ["a sibling folder with a common prefix", () => writeFixture(join(disk.home, "proj-evil", "x.html"), "<html></html>"), "Artefact refusé hors du projet ouvert : $"],
    ["a text file", () => join(proj, "README.md"), "deliver_artifact supporte uniquement : .html, .htm, .zip"],
  ])("refuses %s", async (_label, make, text) => {
    const path = make();
    expect(await runOutputTool("deliver_artifact", { path }, ctx)).toEqual({ output: text.replace("$", path), isError: true });
  });

  it("lets the back end have the last word, then checks a valid page", async () => {
    const missing = await runOutputTool("deliver_artifact", { path: "absent.html" }, ctx);
    expect(missing).toEqual({ output: `Artefact introuvable : ${join(proj, "absent.html")}`, isError: true });
    const page = "\n<!DOCTYPE html><html><body>ok</body></html>";
    writeFixture(join(proj, "out", "index.html"), page);
    expect(await runOutputTool("deliver_artifact", { path: "out/index.html" }, ctx)).toEqual({
      output: `Artefact vérifié : index.html · ${page.length} octets · prêt à ouvrir ou afficher dans son dossier\nChemin vérifié : ${join(proj, "out", "index.html")}`,
      isError: false,
    });
  });

  it("shows a project picture and answers the image service's failure as the tool's error", async () => {
    writeFileSync(join(proj, "logo.png"), Uint8Array.from([137, 80, 78, 71]));
    expect(await runOutputTool("show_image", { path: "logo.png", caption: " Le logo " }, ctx)).toEqual({
      output: "Le logo",
      isError: false,
      displayImages: [{ data: "iVBORw==", media_type: "image/png", name: "logo.png" }],
    });
    expect((await runOutputTool("show_image", { path: "logo.bmp" }, ctx)).output).toBe("show_image supporte uniquement : .png, .jpg, .jpeg, .gif, .webp");
    expect(await runOutputTool("generate_image", { prompt: "un phare" }, ctx)).toEqual({
      output: "Génération d’image impossible : Configure d’abord ta clé API dans Réglages → Chat & IA → Génération d’images.",
      isError: true,
    });
    expect(await runOutputTool("generate_image", { prompt: "  " }, ctx)).toEqual({ output: "prompt requis", isError: true });
    await expect(runOutputTool("read_file", {}, ctx)).rejects.toThrow("tool de sortie inconnu : read_file");
  });
});
