// The page text of form labels against pdftotext, on a file LibreOffice writes and on small
// hand-made files that show one font rule each.
import { describe, expect, it, vi } from "vitest";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { latin1Bytes } from "$features/containers";
import { listPages, pageTextRuns, PdfDocument } from "./index";
import { convertWithLibreOffice } from "$lib/testing/libreOffice";
import { tempDir } from "$lib/testing/tempDir";

vi.setConfig({ testTimeout: 300_000 });

/** A one-page PDF showing `shown` (a literal string's body) in a simple font of the given dictionary. */
function simpleFontPdf(fontDict: string, shown: string): Uint8Array {
  const content = `BT /F1 12 Tf 50 700 Td (${shown}) Tj ET`;
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    fontDict,
  ];
  let file = "%PDF-1.4\n";
  const offsets: number[] = [];
  objects.forEach((o, i) => {
    offsets.push(file.length);
    file += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = file.length;
  file += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`).join("")}`;
  file += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return latin1Bytes(file);
}

async function runsOf(bytes: Uint8Array): Promise<string[]> {
  const doc = await PdfDocument.open(bytes);
  const out: string[] = [];
  for (const page of await listPages(doc)) out.push(...(await pageTextRuns(doc, page)).map((r) => r.text));
  return out;
}

function pdftotext(bytes: Uint8Array): string {
  const path = join(tempDir("zv-pagetext-"), "f.pdf");
  writeFileSync(path, bytes);
  return execFileSync("pdftotext", ["-enc", "UTF-8", path, "-"]).toString("utf8").replace(/[\u200e\u200f\u202a-\u202e\f]/g, "").trim();
}

describe("form-label text read as pdftotext reads it", () => {
  it.each([
    ["a font without Unicode map whose Differences name a ligature and accented letters", "<< /Differences [222 /fi 223 /eacute 224 /Lslash] >>", "modi\\336ed caf\\337 \\340od\\274 \\047x\\140"],
    ["a font in MacRoman", "/MacRomanEncoding", "caf\\216 \\245 r\\216sum\\216"],
    ["a font in WinAnsi, the twin that already read right", "/WinAnsiEncoding", "caf\\351 r\\351sum\\351"],
  ])("%s", async (_label, encoding, shown) => {
    const pdf = simpleFontPdf(`<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding ${encoding} >>`, shown);
    expect(await runsOf(pdf)).toEqual([pdftotext(pdf)]);
  });

  it("right-to-left text written by LibreOffice comes out in reading order, its left-to-right neighbour untouched", async () => {
    const dir = tempDir("zv-pagetext-rtl-");
    writeFileSync(join(dir, "h.txt"), "Nom : שלום עולם\nRéférence 2026\n");
    convertWithLibreOffice([join(dir, "h.txt")], "pdf", dir);
    const pdf = new Uint8Array(readFileSync(join(dir, "h.pdf")));
    const reference = pdftotext(pdf);
    const runs = (await runsOf(pdf)).join(" ");
    const hebrew = /[\u0590-\u05ff][\u0590-\u05ff ]*[\u0590-\u05ff]/;
    expect(runs.match(hebrew)?.[0]).toBe("שלום עולם");
    expect(reference.match(hebrew)?.[0]).toBe("שלום עולם");
    expect(runs).toContain("Nom :");
    expect(runs).toContain("Référence 2026");
  });
});
