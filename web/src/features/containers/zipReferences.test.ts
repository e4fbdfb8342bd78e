// The ZIP reader and writer against the reference programs, on archives those programs make here.
import { describe, expect, it, vi } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join, relative } from "node:path";
import { listZipEntries, readZipEntry, utf8Bytes, writeZip } from "./index";
import { compress, zipOf } from "./testing/bombs";
import { tempDir } from "$lib/testing/tempDir";

vi.setConfig({ testTimeout: 120_000 });

const run = (cmd: string, args: string[], cwd?: string) => execFileSync(cmd, args, { cwd, maxBuffer: 64 << 20 });

/** A small tree with a non-ASCII folder, an empty file and a part large enough to deflate. */
function sourceTree(): string {
  const dir = tempDir("zv-zipref-src-");
  mkdirSync(join(dir, "dossier été"), { recursive: true });
  writeFileSync(join(dir, "a.txt"), "héllo\n");
  writeFileSync(join(dir, "vide.txt"), "");
  writeFileSync(join(dir, "dossier été", "Łódź.xml"), "<r>" + "<c>ligne</c>".repeat(5000) + "</r>");
  return dir;
}

function filesUnder(root: string): string[] {
  const out: string[] = [];
  const walk = (d: string) => {
    for (const n of readdirSync(d)) {
      const p = join(d, n);
      if (statSync(p).isDirectory()) walk(p);
      else out.push(relative(root, p));
    }
  };
  walk(root);
  return out.sort();
}

const PRODUCERS: Array<[string, (src: string, out: string) => void]> = [
  ["Info-ZIP zip", (src, out) => run("zip", ["-q", "-r", out, "."], src)],
  ["Info-ZIP zip -fz (ZIP64 records)", (src, out) => run("zip", ["-q", "-r", "-fz", out, "."], src)],
  // On a pipe Info-ZIP streams, with data descriptors. (Streamed with -fz it writes an end record
  // pointing at a ZIP64 record it never wrote: unzip, 7z, bsdtar and Python all refuse it.)
  [
    "Info-ZIP zip writing to a pipe",
    (src, out) => writeFileSync(out, execFileSync("sh", ["-c", "find . -type f | sort | zip -q - -@"], { cwd: src, maxBuffer: 64 << 20 })),
  ],
  [
    "Python zipfile with forced ZIP64",
    (src, out) =>
      run("python3", [
        "-c",
        `import zipfile,os,sys
with zipfile.ZipFile(sys.argv[1],"w",zipfile.ZIP_DEFLATED) as z:
    for d,_,fs in sorted(os.walk(".")):
        for f in sorted(fs):
            p=os.path.join(d,f)[2:]
            with open(p,"rb") as i, z.open(p,"w",force_zip64=True) as o: o.write(i.read())`,
        out,
      ], src),
  ],
  ["7-Zip", (src, out) => run("7z", ["a", "-tzip", "-bd", "-bso0", out, "."], src)],
  ["bsdtar", (src, out) => run("bsdtar", ["--format", "zip", "-cf", out, "."], src)],
];

describe("ZIP reading agrees with unzip on archives made by real producers", () => {
  it.each(PRODUCERS)("%s", async (_producer, make) => {
    const src = sourceTree();
    const out = join(tempDir("zv-zipref-out-"), "a.zip");
    make(src, out);
    const zip = new Uint8Array(readFileSync(out));
    const entries = listZipEntries(zip).filter((e) => !e.name.endsWith("/"));
    const names = entries.map((e) => e.name.replace(/^\.\//, "")).sort();
    // unzip lists the same members, and each member's bytes are the same.
    const referenceNames = run("unzip", ["-Z1", out]).toString("utf8").split("\n").filter((n) => n && !n.endsWith("/"));
    expect(names).toEqual(referenceNames.map((n) => n.replace(/^\.\//, "")).sort());
    expect(names).toEqual(filesUnder(src));
    for (const entry of entries) {
      const reference = run("unzip", ["-p", out, entry.name]);
      expect(Buffer.from(await readZipEntry(zip, entry)).equals(reference), entry.name).toBe(true);
    }
  });
});

describe("an archive behind other bytes, and one part of a split archive", () => {
  const stub = (prefix: Buffer) => (src: string, out: string) => {
    run("zip", ["-q", "-r", `${out}.plain.zip`, "."], src);
    writeFileSync(out, Buffer.concat([prefix, readFileSync(`${out}.plain.zip`)]));
  };
  // The smallest one, 4 bytes "STUB", and a program-sized stub; ZIP64 records behind a stub too.
  it.each([
    ["4 bytes before it", stub(Buffer.from("STUB"))],
    ["a 70 KB program before it", stub(Buffer.alloc(70_000, 0x90))],
    [
      "a stub before ZIP64 records",
      (src: string, out: string) => {
        run("zip", ["-q", "-r", "-fz", `${out}.plain.zip`, "."], src);
        writeFileSync(out, Buffer.concat([Buffer.from("MZ-stub-"), readFileSync(`${out}.plain.zip`)]));
      },
    ],
    ["none (the twin)", (src: string, out: string) => run("zip", ["-q", "-r", out, "."], src)],
  ])("reads the members unzip reads with %s", async (_label, make) => {
    const src = sourceTree();
    const out = join(tempDir("zv-zipref-stub-"), "s.zip");
    make(src, out);
    const zip = new Uint8Array(readFileSync(out));
    const entries = listZipEntries(zip).filter((e) => !e.name.endsWith("/"));
    // unzip warns of the extra bytes (status 1) and reads on.
    const listed = execFileSync("sh", ["-c", `unzip -Z1 "$1" 2>/dev/null; true`, "sh", out]).toString("utf8").split("\n").filter((n) => n && !n.endsWith("/") && !n.startsWith("warning"));
    expect(entries.map((e) => e.name).sort()).toEqual(listed.sort());
    expect(entries.map((e) => e.name).sort()).toEqual(filesUnder(src));
    for (const entry of entries) {
      const reference = execFileSync("sh", ["-c", `unzip -p "$1" "$2" 2>/dev/null; true`, "sh", out, entry.name], { maxBuffer: 64 << 20 });
      expect(Buffer.from(await readZipEntry(zip, entry)).equals(reference), entry.name).toBe(true);
    }
  });

  it("says that a volume of `zip -s` is one part of several, the last one and the first one alike", () => {
    const dir = tempDir("zv-zipref-split-");
    writeFileSync(join(dir, "gros.bin"), Buffer.from(Array.from({ length: 300_000 }, (_v, i) => (i * 7919) % 251)));
    run("zip", ["-q", "-0", "-s", "100k", "parts.zip", "gros.bin"], dir);
    const last = new Uint8Array(readFileSync(join(dir, "parts.zip")));
    expect(() => listZipEntries(last, "archive ZIP")).toThrow(/^archive ZIP illisible : dernière partie \(\d+ sur \d+\) d'une archive en plusieurs fichiers/);
    const first = new Uint8Array(readFileSync(join(dir, "parts.z01")));
    expect(() => listZipEntries(first)).toThrow("archive ZIP illisible : première partie d'une archive en plusieurs fichiers");
    // unzip refuses the part too; the parts joined read as one archive.
    run("zip", ["-q", "-s", "0", "parts.zip", "--out", "entiere.zip"], dir);
    expect(listZipEntries(new Uint8Array(readFileSync(join(dir, "entiere.zip")))).map((e) => e.name)).toEqual(["gros.bin"]);
  });
});

describe("archives we write read back the same in unzip, 7z and bsdtar", () => {
  const files = [
    { name: "a.txt", data: utf8Bytes("héllo\n") },
    { name: "dossier été/Łódź.xml", data: utf8Bytes("<r>" + "x".repeat(9000) + "</r>") },
    { name: "vide.txt", data: new Uint8Array() },
  ];

  it("declares a Unix origin, so extraction keeps the UTF-8 names and gives readable files", async () => {
    const dir = tempDir("zv-zipref-w-");
    const out = join(dir, "w.zip");
    writeFileSync(out, await writeZip(files));
    expect(run("unzip", ["-Z", out]).toString("utf8")).toMatch(/-rw-r--r-- {2}3\.0 unx .* dossier été\/Łódź\.xml/);
    run("unzip", ["-tq", out]);
    run("7z", ["t", "-bd", "-bso0", out]);
    for (const [tool, args] of [
      ["unzip", ["-q", out, "-d"]],
      ["7z", ["x", "-bd", "-bso0", out, "-o"]],
      ["bsdtar", ["-xf", out, "-C"]],
    ] as const) {
      const target = join(dir, tool);
      mkdirSync(target);
      if (tool === "7z") run(tool, [...args.slice(0, -1), `${args.at(-1)}${target}`]);
      else run(tool, [...args, target]);
      expect(filesUnder(target), tool).toEqual(files.map((f) => f.name).sort());
      for (const f of files) expect(Buffer.from(readFileSync(join(target, f.name))).equals(Buffer.from(f.data)), `${tool} ${f.name}`).toBe(true);
      expect(statSync(join(target, "a.txt")).mode & 0o777, tool).toBe(0o644);
    }
  });

  it("dates every entry 2026-01-01, the same bytes each time", async () => {
    const dir = tempDir("zv-zipref-d-");
    const out = join(dir, "w.zip");
    const first = await writeZip(files);
    writeFileSync(out, first);
    expect(Buffer.from(await writeZip(files)).equals(Buffer.from(first))).toBe(true);
    expect(run("unzip", ["-Z", "-T", out]).toString("utf8")).toMatch(/20260101\.000000 a\.txt/);
  });
});

describe("ZIP entries the reader cannot or must not inflate", () => {
  it("names the method and the archive for a bzip2 entry, and still reads its deflated neighbour", async () => {
    const dir = tempDir("zv-zipref-m-");
    writeFileSync(join(dir, "b.txt"), "bzip2 ".repeat(100));
    writeFileSync(join(dir, "d.txt"), "deflate ".repeat(100));
    run("zip", ["-q", "-Z", "bzip2", "m.zip", "b.txt"], dir);
    run("zip", ["-q", "-Z", "deflate", "m.zip", "d.txt"], dir);
    const zip = new Uint8Array(readFileSync(join(dir, "m.zip")));
    const [b, d] = listZipEntries(zip, "DOCX");
    await expect(readZipEntry(zip, b!)).rejects.toThrow("DOCX illisible : compression bzip2 (méthode 12) non prise en charge (entrée « b.txt »)");
    expect(Buffer.from(await readZipEntry(zip, d!)).toString()).toBe("deflate ".repeat(100));
  });

  it.each([
    ["inflating past its declared size is refused", 99, "archive ZIP illisible : entrée « a.xml » : taille déclarée dépassée"],
    ["declaring its true size reads whole", 100, null],
    ["declaring more than it holds reads what it holds", 150, null],
  ])("an entry %s", async (_label, declared, error) => {
    const data = utf8Bytes("x".repeat(100));
    const zip = zipOf([{ name: "a.xml", data: await compress(data), declared }]);
    const read = readZipEntry(zip, listZipEntries(zip)[0]!);
    if (error) await expect(read).rejects.toThrow(error);
    else expect(await read).toEqual(data);
  });
});

describe("encrypted members are refused by name, never read as ciphertext", () => {
  const PASSWORD = "secret";
  const ENCRYPTERS: Array<[string, string, (dir: string) => void]> = [
    ["zip -e", "ZipCrypto (chiffrement traditionnel)", (dir) => run("zip", ["-q", "-P", PASSWORD, "e.zip", "lettre.txt"], dir)],
    ["7z -mem=ZipCrypto", "ZipCrypto (chiffrement traditionnel)", (dir) => run("7z", ["a", "-tzip", "-bd", "-bso0", `-p${PASSWORD}`, "-mem=ZipCrypto", "e.zip", "lettre.txt"], dir)],
    ["7z -mem=AES256", "AES-256", (dir) => run("7z", ["a", "-tzip", "-bd", "-bso0", `-p${PASSWORD}`, "-mem=AES256", "e.zip", "lettre.txt"], dir)],
  ];

  it.each(ENCRYPTERS)("%s: the member and its encryption are named; the plain neighbour still reads", async (_producer, encryption, encrypt) => {
    const dir = tempDir("zv-zipref-enc-");
    writeFileSync(join(dir, "lettre.txt"), "bonjour\n");
    writeFileSync(join(dir, "clair.txt"), "en clair\n");
    encrypt(dir);
    run("zip", ["-q", "e.zip", "clair.txt"], dir);
    const zip = new Uint8Array(readFileSync(join(dir, "e.zip")));
    // 7z reads the member only with the password (unzip knows no AES).
    expect(run("7z", ["x", "-so", `-p${PASSWORD}`, join(dir, "e.zip"), "lettre.txt"]).toString()).toBe("bonjour\n");
    expect(() => run("7z", ["x", "-so", "-p", join(dir, "e.zip"), "lettre.txt"])).toThrow();
    const entries = listZipEntries(zip, "ODT");
    const secret = entries.find((e) => e.name === "lettre.txt")!;
    await expect(readZipEntry(zip, secret)).rejects.toThrow(`ODT illisible : entrée « lettre.txt » chiffrée (${encryption})`);
    const plain = entries.find((e) => e.name === "clair.txt")!;
    expect(Buffer.from(await readZipEntry(zip, plain)).toString()).toBe(run("unzip", ["-p", join(dir, "e.zip"), "clair.txt"]).toString());
  });
});
