import { afterEach, describe, expect, it } from "vitest";
import { utf8Bytes, writeZip } from "$features/containers";
import { setPdfTextPort } from "$features/documents";
import { attachDroppedFiles, backendDropDeps, readDroppedFiles, summarizeAttachedDocs, type DroppedFilesDeps } from "./index";
import { installFakeTree } from "$features/project-context/testFiles";
import { profileDataFile } from "$features/data-tables";

const ICS = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART;TZID=Europe/Paris:20240302T100000\r\nSUMMARY:Revue\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nDTSTART:20240301\r\nSUMMARY:Lancement\\, v2\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

async function files(): Promise<Record<string, Uint8Array>> {
  return {
    "/u/rapport.docx": await writeZip([{ name: "word/document.xml", data: utf8Bytes("<w:document><w:body><w:p><w:r><w:t>Bonjour le monde</w:t></w:r></w:p></w:body></w:document>") }]),
    "/u/scan.pdf": utf8Bytes("%PDF-1.4 /Type /Pages /Count 2 >>"),
    "/u/ventes.csv": utf8Bytes("a;b\n1;2\n3;4\n"),
    "/u/agenda.ics": utf8Bytes(ICS),
  };
}

function deps(store: Record<string, Uint8Array>, profiling: boolean, log: string[] = []): DroppedFilesDeps {
  return {
    readBytes: async (p) => {
      const b = store[p];
      if (!b) throw new Error(`introuvable : ${p}`);
      return b;
    },
    registerAttachedPath: (c, p) => void log.push(`register ${c} ${p}`),
    profilingEnabled: () => profiling,
  };
}

afterEach(() => setPdfTextPort(null));
const pdfText = (text: string | Error) =>
  setPdfTextPort({
    fromPath: async () => {
      if (text instanceof Error) throw text;
      return { text, pages: [text], unreadable_pages: [] };
    },
    fromBytes: async () => ({ text: "" }),
  });

describe("dropped files", () => {
  it("with profiling off, leaves documents and data unread and extracts the PDF", async () => {
    pdfText("texte du PDF");
    const log: string[] = [];
    const docs = await readDroppedFiles(["/u/rapport.docx", "/u/scan.pdf", "/u/ventes.csv"], "conv1", false, deps(await files(), false, log));
    expect(log).toEqual(["register conv1 /u/rapport.docx", "register conv1 /u/scan.pdf", "register conv1 /u/ventes.csv"]);
    expect(docs.map((d) => [d.name, d.doc?.skipped ?? null, d.chars])).toEqual([
      ["rapport.docx", "/u/rapport.docx", 0],
      ["ventes.csv", "/u/ventes.csv", 0],
      ["scan.pdf", null, 12],
    ]);
    const s = summarizeAttachedDocs(docs);
    expect(s.notice).toBe("Fichier attaché : ▤ rapport.docx (non lu) · ▤ ventes.csv (non lu) · ▤ scan.pdf (12 car.)");
    expect(s.blocks).toBe(
      [
        '<dropped_file path="/u/rapport.docx" read="no">\nProfilage des fichiers déposés désactivé : contenu non chargé. Lisible par read_file({path}) si on te le demande.\n</dropped_file>',
        '<dropped_file path="/u/ventes.csv" read="no">\nProfilage des fichiers déposés désactivé : contenu non chargé. Lisible par read_file({path}) si on te le demande.\n</dropped_file>',
        '<mentioned_file path="/u/scan.pdf" source="drop-pdf">\ntexte du PDF\n</mentioned_file>',
      ].join("\n"),
    );
    expect(s.placeholder).toBe("[Fichier attaché — voir le contenu ci-dessus]");
    expect(s.files.map((f) => f.state ?? "ok")).toEqual(["unread", "unread", "ok"]);
    expect(summarizeAttachedDocs(docs.slice(0, 2)).notice).toMatch(/^Fichier déposé non lu : /);
  });

  it("with profiling on, profiles documents (the PDF included) and data", async () => {
    pdfText("texte du PDF");
    const docs = await readDroppedFiles(["/u/rapport.docx", "/u/scan.pdf", "/u/ventes.csv"], null, false, deps(await files(), true));
    expect(docs.map((d) => d.name)).toEqual(["rapport.docx", "scan.pdf", "ventes.csv"]);
    expect(docs[1]!.doc).toMatchObject({ pages: 1, words: 3 });
    expect(docs[1]!.text).toMatch(/^<document_profile file="scan.pdf" path="\/u\/scan.pdf">/);
    expect(docs[2]!.data).toMatchObject({ rows: 2, columns: 2, tables: 1 });
    const s = summarizeAttachedDocs(docs);
    expect(s.notice).toMatch(/^Fichier attaché : ▤ rapport.docx \(profil 3 mots · ~\d+ tok\) · ▤ scan.pdf \(profil 1 p\. · 3 mots · ~\d+ tok\) · ▦ ventes.csv \(profil 2 × 2 · ~\d+ tok\)$/);
    expect(s.blocks).toContain('<data_profile file="ventes.csv" path="/u/ventes.csv">');
    expect(summarizeAttachedDocs(docs.slice(2)).notice).toMatch(/^Données attachées : /);
    expect(summarizeAttachedDocs(docs.slice(0, 2)).notice).toMatch(/^Document attaché : /);
  });

  it("always reads a calendar file; alone it is an agenda", async () => {
    const docs = await readDroppedFiles(["/u/agenda.ics"], null, false, deps(await files(), false));
    expect(docs[0]!.text).toBe(
      '<calendar_file name="agenda.ics" events="2" starts="2024-03-01 → 2024-03-02" timezones="Europe/Paris">\n- 2024-03-01 · Lancement, v2\n- 2024-03-02 10:00 (Europe/Paris) · Revue\n</calendar_file>',
    );
    const s = summarizeAttachedDocs(docs);
    expect(s.notice).toBe(`Agenda attaché : ▣ agenda.ics (profil ${docs[0]!.chars} car.)`);
  });

  it("gives a scanned PDF the vision hint and an all-failed drop its placeholder", async () => {
    pdfText(new Error("PDFX-003: aucun texte extractible — PDF probablement scanné (image)."));
    const docs = await readDroppedFiles(["/u/scan.pdf"], null, false, deps(await files(), false));
    const s = summarizeAttachedDocs(docs);
    expect(s.blocks).toBe(
      '<mentioned_file path="/u/scan.pdf" read="error">\nPDFX-003: aucun texte extractible — PDF probablement scanné (image).\nPDF scanné : lire ce même chemin avec read_file({path, vision:true}) (OCR Mistral).\n</mentioned_file>',
    );
    expect([s.notice, s.placeholder]).toEqual(["PDF attaché : ⚠ scan.pdf (non lisible)", "[PDF attaché — non lisible]"]);
    expect(s.files[0]).toEqual({ name: "scan.pdf", path: "/u/scan.pdf", label: "⚠ non lisible", state: "error" });
  });

  it("attaches to the tab's store after registering the paths for its conversation", async () => {
    const log: string[] = [];
    const store = { convId: "c9", projectPath: "/proj", attachedDocs: [] as unknown[] };
    await attachDroppedFiles(store, ["/u/ventes.csv"], deps(await files(), true, log));
    expect(log).toEqual(["register c9 /u/ventes.csv"]);
    expect(store.attachedDocs).toHaveLength(1);
  });
});

describe("a dropped data file is read by range", () => {
  it("asks the shell for slices of the file, never the whole file, and profiles it as the whole file in memory", async () => {
    const csv = "id,ville\n1,Lyon\n2,Nantes\n";
    const tree = installFakeTree({ "/home/u/p/villes.csv": csv });
    try {
      const [doc] = await readDroppedFiles(["/home/u/p/villes.csv"], null, true, backendDropDeps("/home/u/p"));
      const reads = tree.shell.callsOf("plugin:fs|read_file").map((c) => (c.args as { options?: unknown }).options);
      expect(reads.length).toBeGreaterThan(0);
      expect(reads.every((o) => o !== undefined)).toBe(true);
      expect(doc!.text).toBe((await profileDataFile("/home/u/p/villes.csv", utf8Bytes(csv))).text);
    } finally {
      tree.shell.uninstall();
    }
  });
});
