// OpenDocument spreadsheets: content.xml as an element tree, repeated cells and rows unfolded.
import { attrOf, childElements, findAll, findFirst, listZipEntries, parseXmlTree, readZipText, type XmlElement, type XmlNode } from "$features/containers";
import { normalizeSheet } from "./normalize";
import type { Cell, TableData } from "./types";

const MAX_EMPTY_REPEAT = 1000;

function nodeText(node: XmlNode): string {
  if (typeof node === "string") return node;
  if (node.name === "text:s") return " ".repeat(Number(attrOf(node, "text:c") ?? 1) || 1);
  if (node.name === "text:tab") return "\t";
  if (node.name === "text:line-break") return "\n";
  return node.children.map(nodeText).join("");
}

function cellValue(cell: XmlElement): Cell {
  if (cell.name === "table:covered-table-cell") return null;
  const type = attrOf(cell, "office:value-type");
  if (type === "float" || type === "percentage" || type === "currency") return Number(attrOf(cell, "office:value"));
  if (type === "boolean") return attrOf(cell, "office:boolean-value") === "true";
  if (type === "date") return attrOf(cell, "office:date-value") ?? null;
  if (type === "time") return attrOf(cell, "office:time-value") ?? null;
  const text = childElements(cell, "text:p").map(nodeText).join("\n").trim();
  return text === "" ? null : text;
}

function sheetRows(table: XmlElement): Cell[][] {
  const rows: Cell[][] = [];
  for (const row of findAll(table, "table:table-row")) {
    const cells: Cell[] = [];
    for (const cell of row.children) {
      if (typeof cell === "string" || (cell.name !== "table:table-cell" && cell.name !== "table:covered-table-cell")) continue;
      const value = cellValue(cell);
      let repeat = Number(attrOf(cell, "table:number-columns-repeated") ?? 1) || 1;
      if (value === null) repeat = Math.min(repeat, MAX_EMPTY_REPEAT);
      for (let i = 0; i < repeat; i++) cells.push(value);
    }
    while (cells.length && cells[cells.length - 1] === null) cells.pop();
    const repeat = Number(attrOf(row, "table:number-rows-repeated") ?? 1) || 1;
    const times = cells.length ? repeat : 1;
    for (let i = 0; i < times; i++) rows.push(cells.slice());
  }
  return rows;
}

export async function readOds(bytes: Uint8Array): Promise<TableData[]> {
  const entry = listZipEntries(bytes, "ODS").find((e) => e.name === "content.xml");
  if (!entry) throw new Error("ODS illisible : content.xml absent");
  const tree = parseXmlTree(await readZipText(bytes, entry));
  const sheet = findFirst(tree, "office:spreadsheet");
  if (!sheet) throw new Error("ODS illisible : office:spreadsheet absent");
  const out = findAll(sheet, "table:table").map((t, i) => normalizeSheet({ name: attrOf(t, "table:name") || `feuille_${i + 1}`, rows: sheetRows(t) }));
  if (!out.length) throw new Error("ODS illisible : aucune feuille trouvée");
  return out;
}
