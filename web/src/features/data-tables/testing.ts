// Small workbook builders for tests: an XLSX from sheet XML bodies, written with our ZIP writer.
import { writeZip, utf8Bytes } from "$features/containers";

export async function buildXlsx(sheets: Array<{ name: string; rows: string }>, extra: { shared?: string[]; styles?: string } = {}): Promise<Uint8Array> {
  const files: Array<[string, string]> = [
    ["[Content_Types].xml", `<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>`],
    [
      "xl/workbook.xml",
      `<workbook><sheets>${sheets.map((s, i) => `<sheet name="${s.name}" sheetId="${i + 1}" r:id="rId${i + 1}"/>`).join("")}</sheets></workbook>`,
    ],
    [
      "xl/_rels/workbook.xml.rels",
      `<Relationships>${sheets.map((_s, i) => `<Relationship Id="rId${i + 1}" Target="worksheets/sheet${i + 1}.xml"/>`).join("")}</Relationships>`,
    ],
    ...sheets.map((s, i): [string, string] => [`xl/worksheets/sheet${i + 1}.xml`, `<worksheet><sheetData>${s.rows}</sheetData></worksheet>`]),
  ];
  if (extra.shared) files.push(["xl/sharedStrings.xml", `<sst>${extra.shared.map((t) => `<si><t>${t}</t></si>`).join("")}</sst>`]);
  if (extra.styles) files.push(["xl/styles.xml", extra.styles]);
  return writeZip(files.map(([name, text]) => ({ name, data: utf8Bytes(text) })));
}
