import { describe, expect, it } from "vitest";
import { vi } from "vitest";
vi.setConfig({ testTimeout: 60_000 });
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  deflateRaw,
  listZipEntries,
  OfficePackage,
  openCompoundFile,
  ProtoMessage,
  readIworkObjects,
  readZipText,
  snappyDecompress,
  utf8Bytes,
  writeZip,
  collectIworkObjects,
  iwaPayload,
} from "./index";
import { buildCfb } from "./testing/cfbBuilder";
import { zerosZip, zipOf } from "./testing/bombs";
import { DOCUMENT_INFLATE_LIMIT, MEDIA_ENTRY_INFLATE_LIMIT, XML_ENTRY_INFLATE_LIMIT } from "./limits";
import { inflateBudgetOf } from "./deflate";
import { readZipEntry } from "./zip";
import { tempDir } from "$lib/testing/tempDir";

const PYTHON = "/usr/bin/python3";
const tmp = () => tempDir("zv-containers-");

function pythonZip(files: Record<string, string>, opts: { comment?: number; stored?: boolean } = {}): Uint8Array {
  const dir = tmp();
  const out = join(dir, "a.zip");
  const script = `
import zipfile, json, sys
files = json.loads(sys.argv[2])
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED if ${opts.stored ? "True" : "False"} else zipfile.ZIP_DEFLATED) as z:
    for n, t in files.items(): z.writestr(n, t)
    z.comment = b"c" * ${opts.comment ?? 0}
`;
  execFileSync(PYTHON, ["-c", script, out, JSON.stringify(files)]);
  return new Uint8Array(readFileSync(out));
}

describe("ZIP reading", () => {
  it.each([
    ["deflated", false],
    ["stored", true],
  ])("reads %s entries written by Python", async (_label, stored) => {
    const zip = pythonZip({ "a.txt": "héllo", "dir/b.xml": "<x/>".repeat(100) }, { stored });
    const entries = listZipEntries(zip);
    expect(entries.map((e) => [e.name, e.method])).toEqual([
      ["a.txt", stored ? 0 : 8],
      ["dir/b.xml", stored ? 0 : 8],
    ]);
    expect(await readZipText(zip, entries[0]!)).toBe("héllo");
    expect(await readZipText(zip, entries[1]!)).toBe("<x/>".repeat(100));
  });

  it("finds the end record behind a 65535-byte comment but not behind a longer one", () => {
    expect(listZipEntries(pythonZip({ "a": "1" }, { comment: 65535 }))).toHaveLength(1);
    const zip = pythonZip({ "a": "1" }, { comment: 65535 });
    const longer = new Uint8Array(zip.length + 1);
    longer.set(zip);
    expect(() => listZipEntries(longer, "XLSX")).toThrow("XLSX illisible : archive zip invalide");
    expect(() => listZipEntries(utf8Bytes("pas une archive"))).toThrow("archive ZIP illisible : archive zip invalide");
  });

  it("refuses an unknown compression method", async () => {
    const zip = pythonZip({ "a.txt": "x" }, { stored: true });
    const entry = { ...listZipEntries(zip)[0]!, method: 12 };
    await expect(readZipText(zip, entry)).rejects.toThrow("archive ZIP illisible : compression bzip2 (méthode 12) non prise en charge (entrée « a.txt »)");
  });

  it("stops a few-kilobyte archive whose overlapping entries inflate beyond the document's budget", async () => {
    // One deflated MiB of zeros, named by 520 central records: an overlapping bomb.
    const comp = await deflateRaw(new Uint8Array(1 << 20));
    const parts: number[] = [];
    const u16 = (v: number) => parts.push(v & 0xff, v >>> 8);
    const u32 = (v: number) => parts.push(v & 0xff, (v >>> 8) & 0xff, (v >>> 16) & 0xff, v >>> 24);
    u32(0x04034b50); u16(20); u16(0); u16(8); u16(0); u16(0); u32(0); u32(comp.length); u32(1 << 20); u16(1); u16(0); parts.push(0x61);
    parts.push(...comp);
    const dir = parts.length;
    for (let i = 0; i < 520; i++) {
      u32(0x02014b50); u16(20); u16(20); u16(0); u16(8); u16(0); u16(0); u32(0); u32(comp.length); u32(1 << 20);
      const name = `f${i}`;
      u16(name.length); u16(0); u16(0); u16(0); u16(0); u32(0); u32(0);
      for (const c of name) parts.push(c.charCodeAt(0));
    }
    const dirSize = parts.length - dir;
    u32(0x06054b50); u16(0); u16(0); u16(520); u16(520); u32(dirSize); u32(dir); u16(0);
    const zip = new Uint8Array(parts);
    expect(zip.length).toBeLessThan(64 * 1024);
    // The types file lets the package reach its entries.
    await expect(OfficePackage.open(zip, "DOCX")).rejects.toThrow("DOCX illisible : archive trop volumineuse une fois décompressée");
  }, 30_000);
});

describe("the inflation budget of a document", () => {
  const TOO_LARGE = "archive ZIP illisible : archive trop volumineuse une fois décompressée";

  it.each([
    { label: "an XML part declaring 1 GiB", name: "xl/worksheets/sheet1.xml", declared: 1 << 30 },
    { label: "an image declaring more than an image may hold", name: "xl/media/image1.png", declared: MEDIA_ENTRY_INFLATE_LIMIT + 1 },
  ])("refuses $label before inflating any of it", async ({ name, declared }) => {
    const zip = await zerosZip(name, 1 << 20, declared);
    await expect(readZipEntry(zip, listZipEntries(zip)[0]!)).rejects.toThrow(TOO_LARGE);
    expect(inflateBudgetOf(zip).left).toBe(DOCUMENT_INFLATE_LIMIT);
  });

  it("reads an XML part declaring more than an image may hold (the working twin)", async () => {
    const zip = zipOf([{ name: "xl/worksheets/sheet1.xml", data: utf8Bytes("<x/>"), declared: 4, stored: true }]);
    const entry = { ...listZipEntries(zip)[0]!, size: MEDIA_ENTRY_INFLATE_LIMIT + 1 };
    expect(entry.size).toBeLessThan(XML_ENTRY_INFLATE_LIMIT);
    expect(await readZipText(zip, entry)).toBe("<x/>");
  });

  it("inflates no further than a lying declared size, and says so", async () => {
    const zip = await zerosZip("a.xml", 64 << 20, 1024);
    await expect(readZipEntry(zip, listZipEntries(zip)[0]!)).rejects.toThrow("taille déclarée dépassée");
    expect(inflateBudgetOf(zip).left).toBeGreaterThanOrEqual(DOCUMENT_INFLATE_LIMIT - 1024 - 64 * 1024);
  });

  it("charges an archive inside an archive to the outer document", async () => {
    const inner = await zerosZip("b.xml", 4096);
    const outer = zipOf([{ name: "inner.zip", data: inner, declared: inner.length, stored: true }]);
    const read = async (zip: Uint8Array) => {
      const nested = await readZipEntry(zip, listZipEntries(zip)[0]!);
      return readZipEntry(nested, listZipEntries(nested)[0]!);
    };
    expect(await read(outer)).toHaveLength(4096);
    expect(inflateBudgetOf(outer).left).toBe(DOCUMENT_INFLATE_LIMIT - 4096);
    // Once the outer document's budget is nearly spent, the nested entry is refused.
    inflateBudgetOf(outer).left = 1000;
    await expect(read(outer)).rejects.toThrow(TOO_LARGE);
  });
});

describe("ZIP writing", () => {
  const files = [
    { name: "[Content_Types].xml", data: utf8Bytes("<Types/>") },
    { name: "dossier/é.txt", data: utf8Bytes("contenu accentué ".repeat(50)) },
    { name: "vide", data: new Uint8Array(0) },
  ];

  it("writes identical bytes twice, with the fixed date, UTF-8 flag and version", async () => {
    const a = await writeZip(files);
    const b = await writeZip(files);
    expect(a).toEqual(b);
    const dv = new DataView(a.buffer);
    expect([dv.getUint32(0, true), dv.getUint16(4, true), dv.getUint16(6, true), dv.getUint16(8, true), dv.getUint16(12, true)]).toEqual([
      0x04034b50, 20, 0x0800, 8, 23585,
    ]);
  });

  it("is accepted by unzip -t and read back by Python and by our reader", async () => {
    const zip = await writeZip(files);
    const dir = tmp();
    writeFileSync(join(dir, "w.zip"), zip);
    expect(execFileSync("unzip", ["-t", join(dir, "w.zip")]).toString()).toContain("No errors detected");
    const names = execFileSync(PYTHON, ["-c", "import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); print(z.testzip()); print('|'.join(z.namelist()))", join(dir, "w.zip")])
      .toString()
      .trim()
      .split("\n");
    expect(names).toEqual(["None", "[Content_Types].xml|dossier/é.txt|vide"]);
    const pkg = await OfficePackage.open(zip);
    expect(pkg.names()).toEqual(["[Content_Types].xml", "dossier/é.txt", "vide"]);
    expect(pkg.text("dossier/é.txt")).toBe("contenu accentué ".repeat(50));
  });

  it("keeps the package order, appends new parts and names missing ones", async () => {
    const pkg = await OfficePackage.open(await writeZip(files));
    pkg.setText("nouveau.xml", "<n/>");
    pkg.remove("vide");
    expect(pkg.has("vide")).toBe(false);
    const again = await OfficePackage.open(await pkg.save());
    expect(again.names()).toEqual(["[Content_Types].xml", "dossier/é.txt", "nouveau.xml"]);
    expect(() => again.text("absent.xml")).toThrow("partie absente du fichier : absent.xml");
    await expect(OfficePackage.open(await writeZip([files[1]!]))).rejects.toThrow("fichier Office illisible : [Content_Types].xml absent");
  });
});

/** Snappy as literals only, with the length forms of the format. */
export function snappyLiteral(data: Uint8Array): Uint8Array {
  const out: number[] = [];
  let n = data.length;
  do {
    out.push((n & 0x7f) | (n > 0x7f ? 0x80 : 0));
    n >>>= 7;
  } while (n);
  if (data.length === 0) return new Uint8Array(out);
  const len = data.length - 1;
  if (len < 60) out.push(len << 2);
  else if (len < 256) out.push(60 << 2, len);
  else out.push(61 << 2, len & 0xff, len >>> 8);
  return new Uint8Array([...out, ...data]);
}

describe("Snappy and .iwa streams", () => {
  it.each([
    ["short literal", new Uint8Array([0x03, 0x08, 0x61, 0x62, 0x63]), "abc"],
    ["copy with overlap (tag 1)", new Uint8Array([0x0a, 0x04, 0x61, 0x62, 0x01 | (4 << 2), 0x02]), "ababababab"],
    ["copy with a 16-bit offset (tag 2)", new Uint8Array([0x06, 0x08, 0x78, 0x79, 0x7a, 0x02 | (2 << 2), 0x03, 0x00]), "xyzxyz"],
  ])("decodes a %s", (_l, src, want) => {
    expect(new TextDecoder().decode(snappyDecompress(src))).toBe(want);
  });

  it("reads the length of a long literal from the extra bytes", () => {
    const data = utf8Bytes("x".repeat(300));
    expect(snappyDecompress(snappyLiteral(data))).toEqual(data);
    expect(snappyDecompress(snappyLiteral(utf8Bytes("y".repeat(100))))).toEqual(utf8Bytes("y".repeat(100)));
  });

  it.each([
    ["an offset 0 copy", new Uint8Array([0x04, 0x01, 0x00]), "Snappy : copie hors borne"],
    ["a copy before the start", new Uint8Array([0x05, 0x00, 0x61, 0x01, 0x05]), "Snappy : copie hors borne"],
    ["a literal past the input", new Uint8Array([0x05, 0x10, 0x61]), "Snappy : littéral hors borne"],
    ["a short output", new Uint8Array([0x05, 0x00, 0x61]), "Snappy : taille annoncée non atteinte"],
  ])("refuses %s", (_l, src, message) => {
    expect(() => snappyDecompress(src)).toThrow(message);
  });

  it("refuses a chunk without its zero header byte at once", () => {
    expect(() => iwaPayload(new Uint8Array([1, 0, 0, 0]))).toThrow("IWA : bloc sans en-tête 0x00");
    // A chunk announcing 1 GiB is refused before anything is allocated; its twin of 5 bytes is read.
    const announcing = (size: number, body: number[]) => {
      const varint: number[] = [];
      for (let v = size; ; v = Math.floor(v / 128)) {
        if (v < 128) {
          varint.push(v);
          break;
        }
        varint.push((v % 128) | 0x80);
      }
      const chunk = [...varint, ...body];
      return new Uint8Array([0, chunk.length & 0xff, chunk.length >> 8, 0, ...chunk]);
    };
    expect(() => iwaPayload(announcing(1 << 30, [4 << 2, 1, 2, 3, 4, 5]))).toThrow("Snappy : document trop volumineux une fois décompressé");
    expect([...iwaPayload(announcing(5, [4 << 2, 1, 2, 3, 4, 5]))]).toEqual([1, 2, 3, 4, 5]);
  });

  it("maps archived objects, the first non-zero payload winning", async () => {
    const { iwaStream, msg } = await import("./testing/iwaBuilder");
    const stream = iwaStream([
      { id: 1, payloads: [{ type: 0, body: msg({ 1: "ignoré" }) }, { type: 7, body: msg({ 1: "doc", 2: 42 }) }] },
      { id: 1, payloads: [{ type: 9, body: msg({ 1: "plus tard" }) }] },
      { id: 5, payloads: [{ type: 2, body: msg({ 3: msg({ 1: 1 }) }) }] },
    ]);
    const zip = await writeZip([{ name: "Index/Document.iwa", data: stream }, { name: "Data/x.png", data: new Uint8Array(3) }]);
    const objects = await readIworkObjects(zip);
    expect(objects.get(1)?.type).toBe(7);
    expect(objects.get(1)?.body.str(1)).toBe("doc");
    expect(objects.get(1)?.body.num(2)).toBe(42);
    expect(objects.get(5)?.body.ref(3)).toBe(1);
    await expect(readIworkObjects(await writeZip([{ name: "Data/x", data: new Uint8Array(1) }]))).rejects.toThrow(
      "iWork illisible : pas d'Index/*.iwa (format antérieur à 2013 ?)",
    );
    const into = new Map();
    collectIworkObjects(iwaPayload(stream), into);
    expect(into.size).toBe(2);
  });

  it.each([
    ["an unknown wire type", new Uint8Array([0x0b]), "protobuf : type de champ 3 inattendu"],
    ["a field past the end", new Uint8Array([0x0a, 0x05, 0x61]), "protobuf : champ hors borne"],
    ["a truncated varint", new Uint8Array([0x08, 0x80]), "protobuf : varint tronqué"],
    ["an 11-byte varint", new Uint8Array([0x08, ...new Array(10).fill(0x80), 0x01]), "protobuf : varint trop long"],
  ])("refuses a message with %s", (_l, bytes, message) => {
    expect(() => ProtoMessage.decode(bytes)).toThrow(message);
  });
});

describe("compound files", () => {
  const small = utf8Bytes("m".repeat(4095));
  const big = utf8Bytes("B".repeat(5000));
  const file = buildCfb([
    { name: "petit", data: small },
    { name: "grand", data: big },
    { name: "vide", data: new Uint8Array(0) },
    { name: "dossier", kids: [{ name: "dedans", data: utf8Bytes("interne") }] },
  ]);

  it("reads mini-stream and regular streams and nested storages", () => {
    const cfb = openCompoundFile(file);
    const byName = Object.fromEntries(cfb.root.kids.map((k) => [k.name, k]));
    expect(Object.keys(byName)).toEqual(["petit", "grand", "vide", "dossier"]);
    expect(cfb.read(byName.petit!)).toEqual(small);
    expect(cfb.read(byName.grand!)).toEqual(big);
    expect(cfb.read(byName.vide!)).toHaveLength(0);
    expect(new TextDecoder().decode(cfb.read(byName.dossier!.kids[0]!))).toBe("interne");
    expect(() => cfb.read(byName.dossier!)).toThrow("« dossier » n'est pas un flux");
  });

  it.each([
    ["a missing signature", (b: Uint8Array) => b.fill(0, 0, 8), "fichier OLE illisible : signature absente"],
    ["a short file", (b: Uint8Array) => b.subarray(0, 100), "fichier OLE illisible : signature absente"],
  ])("refuses %s", (_l, spoil, message) => {
    expect(() => openCompoundFile(spoil(file.slice()))).toThrow(message);
  });

  it("fails quickly on a cyclic sector chain", () => {
    const looped = file.slice();
    const dv = new DataView(looped.buffer);
    const dirStart = dv.getUint32(48, true);
    const fatSector = dv.getUint32(76, true);
    // The directory's sector points back to itself.
    dv.setUint32(512 * (fatSector + 1) + 4 * dirStart, dirStart, true);
    expect(() => openCompoundFile(looped)).toThrow("fichier OLE corrompu (chaîne de secteurs invalide)");
  });
});
