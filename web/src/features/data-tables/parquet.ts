// Parquet through the platform Parquet reader, with the codecs the page can decode.
import { parquetMetadata, parquetReadObjects, parquetSchema } from "hyparquet";
import { decompress as zstdDecompress } from "fzstd";
import type { Cell, TableData } from "./types";

const HANDLED = new Set(["UNCOMPRESSED", "SNAPPY", "ZSTD"]);
const SAFE = BigInt(Number.MAX_SAFE_INTEGER);

function parquetCell(v: unknown): Cell {
  if (v === null || v === undefined) return null;
  if (typeof v === "number" || typeof v === "string") return v;
  if (typeof v === "boolean") return v ? 1 : 0;
  if (typeof v === "bigint") return v <= SAFE && v >= -SAFE ? Number(v) : v.toString();
  if (v instanceof Date) return Number.isNaN(v.getTime()) ? null : v.toISOString().replace("T00:00:00.000Z", "");
  if (v instanceof Uint8Array) return `[blob ${v.length} o]`;
  return JSON.stringify(v, (_k, x) => (typeof x === "bigint" ? x.toString() : x));
}

// The platform reader's own errors are English and name its internals; the user gets what failed.
const MAGIC = [0x50, 0x41, 0x52, 0x31]; // "PAR1"

function footerOf(file: ArrayBuffer): ReturnType<typeof parquetMetadata> {
  const b = new Uint8Array(file);
  const magic = (at: number) => MAGIC.every((m, i) => b[at + i] === m);
  if (b.length < 12 || !magic(0) || !magic(b.length - 4)) throw new Error("Parquet illisible : marque « PAR1 » absente en tête ou en fin de fichier (fichier tronqué ou d'un autre format)");
  try {
    return parquetMetadata(file);
  } catch {
    throw new Error("Parquet illisible : métadonnées du pied de fichier corrompues ou d'une version non gérée");
  }
}

export async function readParquet(bytes: Uint8Array, name: string, rowLimit?: number): Promise<{ table: TableData; notes: string[] }> {
  const file = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
  const metadata = footerOf(file);
  const codecs: string[] = [];
  for (const g of metadata.row_groups)
    for (const c of g.columns) {
      const codec = c.meta_data?.codec;
      if (codec && !codecs.includes(codec)) codecs.push(codec);
    }
  const bad = codecs.filter((c) => !HANDLED.has(c));
  if (bad.length) throw new Error(`compression Parquet ${bad.join(", ")} non gérée (gérées : snappy, zstd, aucune)`);
  // The file's header may say anything; the row groups are what the reader walks.
  const rowCount = metadata.row_groups.reduce((n, g) => n + Number(g.num_rows), 0);
  const declared = Number(metadata.num_rows);
  const rowEnd = rowLimit === undefined ? rowCount : Math.min(rowLimit, rowCount);
  let objects: Array<Record<string, unknown>>;
  try {
    objects = (await parquetReadObjects({
      file,
      metadata,
      rowEnd,
      compressors: { ZSTD: (input: Uint8Array) => zstdDecompress(input) },
    })) as Array<Record<string, unknown>>;
  } catch {
    throw new Error(`Parquet illisible : pages de données corrompues ou d'un encodage non géré (${rowEnd} premières lignes demandées)`);
  }
  const columns = objects.length ? Object.keys(objects[0]!) : leafNames(metadata);
  const rows = objects.map((o) => columns.map((c) => parquetCell(o[c])));
  const notes = [`Parquet : ${metadata.row_groups.length} groupes de lignes, compression ${codecs.join(", ")}`];
  if (declared !== rowCount)
    notes.push(`${name} : l'en-tête annonce ${metadata.num_rows} lignes, les groupes de lignes en comptent ${rowCount} (nombre retenu)`);
  if (rowEnd < rowCount) notes.push(`${name} : profil calculé sur les ${rowEnd} premières lignes`);
  return { table: { name, columns, rows, typed: true, rowCount }, notes };
}

function leafNames(metadata: Parameters<typeof parquetSchema>[0]): string[] {
  const out: string[] = [];
  const walk = (node: ReturnType<typeof parquetSchema>) => {
    if (!node.children.length) out.push(node.element.name);
    for (const c of node.children) walk(c);
  };
  for (const c of parquetSchema(metadata).children) walk(c);
  return out;
}
