// Apple Numbers: sheets and tables of the archive objects, cells from the tile storage.
import { readIworkObjects, type IworkObjects, ProtoMessage } from "$features/containers";
import { normalizeSheet } from "./normalize";
import type { Cell, TableData } from "./types";

const pad = (n: number, w = 2) => String(Math.trunc(n)).padStart(w, "0");

function numbersDate(seconds: number): string {
  const d = new Date(Date.UTC(2001, 0, 1) + seconds * 1000);
  const date = `${pad(d.getUTCFullYear(), 4)}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}`;
  if (d.getUTCHours() === 0 && d.getUTCMinutes() === 0 && d.getUTCSeconds() === 0) return date;
  return `${date}T${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}`;
}

function duration(seconds: number): string {
  const neg = seconds < 0;
  let s = Math.round(Math.abs(seconds));
  const h = Math.floor(s / 3600);
  s -= h * 3600;
  return `${neg ? "-" : ""}${h}:${pad(Math.floor(s / 60))}:${pad(s % 60)}`;
}

/** The IEEE 754-2008 decimal128 of the cell storage, as a number. */
function decimal128(b: Uint8Array, at: number): number {
  const hi = b[at + 15]!;
  const exp = ((hi & 0x7f) * 128 + (b[at + 14]! >> 1)) - 6176;
  let coef = BigInt(b[at + 14]! & 1);
  for (let i = 13; i >= 0; i--) coef = (coef << 8n) | BigInt(b[at + i]!);
  const value = Number(coef) * 10 ** exp;
  return hi & 0x80 ? -value : value;
}

const obj = (objects: IworkObjects, id: number | undefined) => (id === undefined ? undefined : objects.get(id));

/** Key → text of a string table or a rich-text table object. */
function keyedTable(objects: IworkObjects, id: number | undefined, rich: boolean): Map<number, string> {
  const out = new Map<number, string>();
  const table = obj(objects, id)?.body;
  if (!table) return out;
  for (const entry of table.subs(3)) {
    const key = entry.num(1);
    if (key === undefined) continue;
    if (!rich) out.set(key, entry.str(3) ?? "");
    else {
      const payload = obj(objects, entry.ref(9))?.body;
      const storage = obj(objects, payload?.ref(1))?.body;
      const text = (storage?.all(3) ?? []).map((v) => (v instanceof Uint8Array ? new TextDecoder().decode(v) : "")).join("");
      out.set(key, text.replace(/[\u2028\u2029]/g, "\n"));
    }
  }
  return out;
}

function readCell(storage: Uint8Array, strings: Map<number, string>, rich: Map<number, string>): Cell {
  if (storage.length < 12) return null;
  if (storage[0] !== 5) throw new Error(`Numbers : stockage de cellule v${storage[0]} non pris en charge`);
  const dv = new DataView(storage.buffer, storage.byteOffset, storage.byteLength);
  const flags = dv.getUint32(8, true);
  let at = 12;
  let dec: number | undefined;
  let dbl: number | undefined;
  let secs: number | undefined;
  let strKey: number | undefined;
  let richKey: number | undefined;
  if (flags & 1) {
    dec = decimal128(storage, at);
    at += 16;
  }
  if (flags & 2) {
    dbl = dv.getFloat64(at, true);
    at += 8;
  }
  if (flags & 4) {
    secs = dv.getFloat64(at, true);
    at += 8;
  }
  if (flags & 8) {
    strKey = dv.getUint32(at, true);
    at += 4;
  }
  if (flags & 16) {
    richKey = dv.getUint32(at, true);
    at += 4;
  }
  const type = storage[1]!;
  switch (type) {
    case 0:
      return null;
    case 2:
    case 10:
      return dec ?? dbl ?? null;
    case 3:
      return strKey === undefined ? null : (strings.get(strKey) ?? null);
    case 5:
      return secs === undefined ? null : numbersDate(secs);
    case 6:
      return (dbl ?? 0) > 0;
    case 7:
      return duration(dbl ?? 0);
    case 8:
      return "#ERREUR";
    case 9:
      return richKey === undefined ? null : (rich.get(richKey) ?? null);
    default:
      throw new Error(`Numbers : type de cellule ${type} inconnu`);
  }
}

/** The cell grid of a table model object (rows × columns), shared with the Pages reader. */
export function numbersTableGrid(objects: IworkObjects, model: ProtoMessage): { name: string; rows: Cell[][] } {
  const rowCount = model.num(6) ?? 0;
  const colCount = model.num(7) ?? 0;
  const store = model.sub(4);
  const strings = keyedTable(objects, store?.ref(4), false);
  const rich = keyedTable(objects, store?.ref(17), true);
  const grid: Cell[][] = Array.from({ length: rowCount }, () => Array<Cell>(colCount).fill(null));
  const tiles = store?.sub(3);
  const height = tiles?.num(2) ?? 256;
  for (const tileRef of tiles?.subs(1) ?? []) {
    const index = tileRef.num(1) ?? 0;
    const tile = obj(objects, tileRef.ref(2));
    if (!tile) continue;
    if (tile.type === 6002 && !tile.body.fields.has(7)) throw new Error("Numbers : ancien stockage de tuiles, réenregistrer avec un Numbers récent");
    for (const row of tile.body.subs(5)) {
      const r = index * height + (row.num(1) ?? 0);
      const cells = row.bytes(6);
      const offsets = row.bytes(7);
      if (!cells || !offsets || r >= rowCount) continue;
      const scale = row.num(8) === 1 ? 4 : 1;
      const odv = new DataView(offsets.buffer, offsets.byteOffset, offsets.byteLength);
      const starts: number[] = [];
      for (let i = 0; i + 1 < offsets.length; i += 2) starts.push(odv.getInt16(i, true));
      for (let c = 0; c < Math.min(colCount, starts.length); c++) {
        const s = starts[c]!;
        if (s < 0) continue;
        let end = cells.length;
        for (let k = c + 1; k < starts.length; k++) {
          if (starts[k]! >= 0) {
            end = starts[k]! * scale;
            break;
          }
        }
        grid[r]![c] = readCell(cells.subarray(s * scale, end), strings, rich);
      }
    }
  }
  return { name: model.str(8) ?? "", rows: grid };
}

export async function readNumbers(bytes: Uint8Array): Promise<TableData[]> {
  const objects = await readIworkObjects(bytes, "Numbers");
  const doc = objects.get(1);
  if (!doc) throw new Error("Numbers illisible : document absent");
  const out: TableData[] = [];
  for (const sheetId of doc.body.subs(1).map((m) => m.num(1))) {
    const sheet = obj(objects, sheetId);
    if (!sheet || sheet.type !== 2) continue;
    const sheetName = sheet.body.str(1) ?? "";
    for (const drawableId of sheet.body.subs(2).map((m) => m.num(1))) {
      const table = obj(objects, drawableId);
      if (!table || table.type !== 6000) continue;
      const model = obj(objects, table.body.ref(2));
      if (!model) continue;
      const grid = numbersTableGrid(objects, model.body);
      out.push(normalizeSheet({ name: `${sheetName} › ${grid.name}`, rows: grid.rows }));
    }
  }
  if (!out.length) throw new Error("Numbers illisible : aucun tableau");
  return out;
}
