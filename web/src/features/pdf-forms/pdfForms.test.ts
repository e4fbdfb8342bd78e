import { describe, expect, it, vi } from "vitest";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { PDFDocument, StandardFonts } from "pdf-lib";
import { concatBytes, inflateBudgetOf, latin1Bytes, utf8Bytes } from "$features/containers";
import { compress } from "$features/containers/testing/bombs";
import { PDF_MAX_NESTING, PDF_STREAM_INFLATE_LIMIT } from "./limits";
import { fillForm, fillFormTool, findField, formFieldsSection, Lexer, PdfDocument, pageTextRuns, listPages, readForm, serializePdf, name, str, ref, dict } from "./index";
import { tempDir } from "$lib/testing/tempDir";

vi.setConfig({ testTimeout: 60_000 });
const tmp = () => tempDir("zv-forms-");

async function buildForm(objectStreams: boolean): Promise<Uint8Array> {
  const pdf = await PDFDocument.create();
  const page = pdf.addPage([600, 800]);
  const font = await pdf.embedFont(StandardFonts.Helvetica);
  page.drawText("Nom du client", { x: 50, y: 705, size: 10, font });
  page.drawText("Accepte les conditions", { x: 82, y: 655, size: 10, font });
  page.drawText("Code postal", { x: 50, y: 605, size: 10, font });
  const form = pdf.getForm();
  const nom = form.createTextField("a.nom");
  nom.addToPage(page, { x: 150, y: 700, width: 200, height: 20 });
  form.createTextField("b.nom").addToPage(page, { x: 150, y: 400, width: 200, height: 20 });
  const ok = form.createCheckBox("accord");
  ok.addToPage(page, { x: 60, y: 650, width: 15, height: 15 });
  const cp = form.createTextField("cp");
  cp.setMaxLength(5);
  cp.enableCombing();
  cp.addToPage(page, { x: 150, y: 600, width: 100, height: 20 });
  const radio = form.createRadioGroup("choix");
  radio.addOptionToPage("A", page, { x: 50, y: 550, width: 15, height: 15 });
  radio.addOptionToPage("B", page, { x: 100, y: 550, width: 15, height: 15 });
  const list = form.createDropdown("pays");
  list.addOptions(["France", "Belgique"]);
  list.addToPage(page, { x: 150, y: 500, width: 100, height: 20 });
  const fixe = form.createTextField("fixe");
  fixe.setText("gelé");
  fixe.enableReadOnly();
  fixe.addToPage(page, { x: 150, y: 450, width: 100, height: 20 });
  return pdf.save({ useObjectStreams: objectStreams });
}

describe("PDF objects", () => {
  it.each([
    ["<< /A [1 2.5 (x\\051y) <414> /N#41me] /R 12 0 R >>", '<</A [1 2.5 <782979> <4140> /NAme] /R 12 0 R>>'],
    ["(a\\\nb\\101)", "<61624d>".replace("4d", "41")],
    ["true null false", "true"],
  ])("reads %s back as %s", (src, want) => {
    expect(serializePdf(new Lexer(utf8Bytes(src)).value())).toBe(want);
  });

  it("serialises names with escapes, strings in hex and rounded numbers", () => {
    expect(serializePdf(dict([["K", [name("a b#"), str(utf8Bytes("é")), 1.234567, ref(3, 1)]]]))).toBe("<</K [/a#20b#23 <c3a9> 1.2346 3 1 R]>>");
  });

  it("keeps the newest definition of an incrementally updated object and rebuilds a broken chain", async () => {
    const base = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n3 0 obj (ancien) endobj\n";
    const x1 = base.length;
    const o1 = base.indexOf("1 0 obj");
    const o2 = base.indexOf("2 0 obj");
    const o3 = base.indexOf("3 0 obj");
    const pad = (n: number) => String(n).padStart(10, "0");
    let file = `${base}xref\n0 4\n0000000000 65535 f\r\n${pad(o1)} 00000 n\r\n${pad(o2)} 00000 n\r\n${pad(o3)} 00000 n\r\ntrailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n${x1}\n%%EOF\n`;
    const o3b = file.length;
    file += "3 0 obj (nouveau) endobj\n";
    const x2 = file.length;
    file += `xref\n3 1\n${pad(o3b)} 00000 n\r\ntrailer\n<< /Size 4 /Root 1 0 R /Prev ${x1} >>\nstartxref\n${x2}\n%%EOF\n`;
    const doc = await PdfDocument.open(utf8Bytes(file));
    expect(new TextDecoder().decode((await doc.get(3) as { v: Uint8Array }).v)).toBe("nouveau");
    const broken = await PdfDocument.open(utf8Bytes(file.replace(`startxref\n${x2}`, "startxref\n7")));
    expect(new TextDecoder().decode((await broken.get(3) as { v: Uint8Array }).v)).toBe("nouveau");
    await expect(PdfDocument.open(utf8Bytes("bonjour"))).rejects.toThrow("pas un PDF");
  });

  it.each([
    { label: "an array", open: "[", close: "]" },
    { label: "a dictionary", open: "<< /K ", close: " >>" },
  ])("refuses $label nested past the bound and reads one at the bound", ({ open, close }) => {
    const nested = (depth: number) => utf8Bytes(open.repeat(depth) + "1" + close.repeat(depth));
    expect(() => new Lexer(nested(100_000)).value()).toThrow("objet PDF trop imbriqué");
    expect(() => new Lexer(nested(PDF_MAX_NESTING + 1)).value()).toThrow("objet PDF trop imbriqué");
    expect(() => new Lexer(nested(PDF_MAX_NESTING)).value()).not.toThrow();
  });

  describe("Flate streams", () => {
    async function pdfWithStreams(contents: Uint8Array[]): Promise<Uint8Array> {
      const parts: Uint8Array[] = [latin1Bytes("%PDF-1.4\n")];
      for (const [i, data] of contents.entries()) {
        const z = await compress(data, "deflate");
        parts.push(latin1Bytes(`${i + 1} 0 obj << /Length ${z.length} /Filter /FlateDecode >>\nstream\n`), z, latin1Bytes("\nendstream\nendobj\n"));
      }
      return concatBytes(parts);
    }
    const decoded = async (doc: PdfDocument, n: number) => (await doc.decode((await doc.get(n)) as Parameters<PdfDocument["decode"]>[0])).length;

    it("refuses a stream that inflates past its cap, and reads one at the cap", async () => {
      const doc = await PdfDocument.open(await pdfWithStreams([new Uint8Array(PDF_STREAM_INFLATE_LIMIT + 1), new Uint8Array(PDF_STREAM_INFLATE_LIMIT)]));
      await expect(decoded(doc, 1)).rejects.toThrow("flux PDF trop volumineux");
      expect(await decoded(doc, 2)).toBe(PDF_STREAM_INFLATE_LIMIT);
      // Two 32 MiB streams deflated and inflated again: seconds on a loaded machine.
    }, 30_000);

    it("refuses the streams past the document's budget", async () => {
      const bytes = await pdfWithStreams([new Uint8Array(3000), new Uint8Array(3000)]);
      const doc = await PdfDocument.open(bytes);
      inflateBudgetOf(bytes).left = 4000;
      expect(await decoded(doc, 1)).toBe(3000);
      await expect(decoded(doc, 2)).rejects.toThrow("flux PDF trop volumineux");
    });
  });

  it("reads a stream whose Length is wrong up to endstream", async () => {
    const file = "%PDF-1.4\n1 0 obj << /Length 999 >>\nstream\nBT /F1 12 Tf 10 20 Td (Bonjour) Tj ET\nendstream\nendobj\n";
    const doc = await PdfDocument.open(utf8Bytes(file));
    const s = (await doc.get(1)) as { stream: Uint8Array };
    expect(new TextDecoder().decode(s.stream)).toBe("BT /F1 12 Tf 10 20 Td (Bonjour) Tj ET");
  });

  it("gives the text runs of a page with TJ spacing and positions", async () => {
    const content = "BT /F1 10 Tf 1 0 0 1 50 700 Tm [(Deux)-250(mots)] TJ 0 -20 Td [(col)-100(le)] TJ ET";
    const file = `%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n3 0 obj << /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >> endobj\n4 0 obj << /Length ${content.length} >>\nstream\n${content}\nendstream\nendobj\n5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n`;
    const doc = await PdfDocument.open(utf8Bytes(file));
    const [page] = await listPages(doc);
    expect(await pageTextRuns(doc, page!)).toEqual([
      { x: 50, y: 700, text: "Deux mots", size: 10 },
      { x: 50, y: 680, text: "colle", size: 10 },
    ]);
  });
});

describe("forms", () => {
  it.each([false, true])("lists fields with labels and types (object streams: %s)", async (objectStreams) => {
    const bytes = await buildForm(objectStreams);
    const form = await readForm(bytes);
    const byName = Object.fromEntries(form.fields.map((f) => [f.name, f]));
    expect(byName["a.nom"]!.short).toBe("a.nom");
    expect(byName.accord!.type).toBe("checkbox");
    expect(byName.choix!.options).toEqual(["0", "1"]);
    expect(byName.pays!.options).toEqual(["France", "Belgique"]);
    expect([byName.cp!.comb, byName.cp!.maxLen]).toEqual([true, 5]);
    expect(byName.fixe!.readOnly).toBe(true);
    expect(findField(form.fields, "nom")).toBe("« nom » ambigu (a.nom, b.nom)");
    expect(findField(form.fields, "zzz")).toBe("champ « zzz » introuvable");
    const section = await formFieldsSection(bytes);
    expect(section).toContain("## Champs du formulaire\n\n7 champ(s) dans l'ordre de lecture. Remplir une copie");
    expect(section).toContain("| 1 · 10 % | Nom du client | a.nom | texte |  |  |");
    expect(section).toContain("| Accepte les conditions | accord | case |");
    expect(section).toContain("| Code postal | cp | texte (5 car.) |");
    expect(section).toContain("| fixe | texte (lecture seule) | gelé |");
  });

  it.each([false, true])("fills a copy that qpdf accepts and pdftotext reads (object streams: %s)", async (objectStreams) => {
    const bytes = await buildForm(objectStreams);
    const r = await fillForm(bytes, { "a.nom": "Élodie Martin", accord: true, cp: "75011", choix: "1", pays: "Japon", fixe: "x", "b.nom": "Autre" });
    expect(r.bytes.subarray(0, bytes.length)).toEqual(bytes);
    expect([...r.set]).toEqual([
      ["a.nom", "Élodie Martin"],
      ["accord", r.set.get("accord")],
      ["cp", "75011"],
      ["choix", "1"],
      ["b.nom", "Autre"],
    ]);
    expect(r.errors).toEqual(["pays : « Japon » hors liste (France, Belgique)", "fixe : champ en lecture seule"]);
    const tail = new TextDecoder("latin1").decode(r.bytes.subarray(bytes.length));
    if (objectStreams) expect(tail).toContain("/Type/XRef/Size");
    else expect(tail).toMatch(/\nxref\n[\s\S]* n\r\n/);
    const dir = tmp();
    writeFileSync(join(dir, "out.pdf"), r.bytes);
    expect(execFileSync("qpdf", ["--check", join(dir, "out.pdf")]).toString()).toContain("No syntax or stream encoding errors found");
    const text = execFileSync("pdftotext", [join(dir, "out.pdf"), "-"]).toString();
    expect(text).toContain("Élodie Martin");
  });

  it("refuses values that do not fit the field and reports nothing written", async () => {
    const bytes = await buildForm(false);
    await expect(fillForm(bytes, { cp: "123456", accord: "peut-être" })).rejects.toThrow(
      "cp : 6 caractères, 5 au plus ; accord : « peut-être » ; attendu oui/non",
    );
  });

  const encrypted = async (objectStreams: boolean, args: string[], weak = false) => {
    const dir = tmp();
    writeFileSync(join(dir, "in.pdf"), await buildForm(objectStreams));
    // qpdf writes RC4 only when asked to.
    execFileSync("qpdf", [...(weak ? ["--allow-weak-crypto"] : []), "--encrypt", ...args, "--", join(dir, "in.pdf"), join(dir, "enc.pdf")]);
    return new Uint8Array(readFileSync(join(dir, "enc.pdf")));
  };
  const ENCRYPTED_NOTE = "PDF chiffré (restrictions d'édition) : champs non modifiables sans déchiffrement.";

  it.each([
    { label: "AES-256", objectStreams: false, args: ["", "proprio", "256", "--modify=none"] },
    { label: "AES-256, objects in streams", objectStreams: true, args: ["", "proprio", "256"] },
    { label: "AES-256 revision 5", objectStreams: false, args: ["", "proprio", "256", "--force-R5"] },
    { label: "AES-128", objectStreams: false, args: ["", "proprio", "128", "--use-aes=y"] },
    { label: "RC4 128 bits", objectStreams: true, args: ["", "proprio", "128", "--use-aes=n"], weak: true },
    { label: "RC4 40 bits", objectStreams: false, args: ["", "proprio", "40"], weak: true },
  ])("lists the fields and labels of an owner-password-only file ($label), and still refuses to fill it", async ({ objectStreams, args, weak }) => {
    const plain = await formFieldsSection(await buildForm(objectStreams));
    const enc = await encrypted(objectStreams, args, weak);
    const section = await formFieldsSection(enc);
    expect(section).toContain("| 1 · 10 % | Nom du client | a.nom | texte |  |  |");
    expect(section).toContain("| fixe | texte (lecture seule) | gelé |");
    // The same section as the clear file's, with the refusal to fill said once.
    expect(section.split("\n").filter((l) => l !== ENCRYPTED_NOTE)).toEqual(plain.split("\n"));
    expect(section.split("\n").filter((l) => l === ENCRYPTED_NOTE)).toHaveLength(1);
    await expect(readForm(enc)).rejects.toThrow(ENCRYPTED_NOTE.slice(0, -1));
    await expect(fillForm(enc, { "a.nom": "Ana" })).rejects.toThrow(ENCRYPTED_NOTE.slice(0, -1));
  });

  it("refuses a file that needs a user password and says so in the section; the clear file lists its fields", async () => {
    const locked = await encrypted(false, ["secret", "proprio", "256"]);
    expect(await formFieldsSection(locked)).toBe(`## Champs du formulaire\n\n${ENCRYPTED_NOTE}`);
    expect((await PdfDocument.open(locked)).locked).toBe(true);
    const clear = await PdfDocument.open(await buildForm(false));
    expect([clear.encrypted, clear.locked]).toEqual([false, false]);
    expect(await formFieldsSection(await buildForm(false))).not.toContain(ENCRYPTED_NOTE);
  });

  it("fills through the tool route without touching the source", async () => {
    const src = await buildForm(false);
    const files = new Map<string, Uint8Array>([["/d/f.pdf", src]]);
    const ctx = {
      projectPath: null,
      resolve: (p: string) => p,
      readBytes: async (p: string) => files.get(p)!,
      writeBytes: async (p: string, b: Uint8Array) => {
        files.set(p, b);
        return [];
      },
    };
    const out = await fillFormTool({ path: "/d/rempli.pdf", source: "/d/f.pdf", fields: { "a.nom": "Ana" } }, ctx);
    expect(out.isError).toBe(false);
    expect(out.output.split("\n").slice(1)).toEqual(["- a.nom = Ana"]);
    expect(files.get("/d/f.pdf")).toBe(src);
    expect((await fillFormTool({ path: "/d/f.pdf", source: "/d/f.pdf", fields: { a: 1 } }, ctx)).output).toBe(
      "write_file : `path` = `source` : le formulaire d'origine n'est jamais modifié",
    );
  });
});
