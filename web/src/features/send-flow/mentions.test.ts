import { describe, expect, it } from "vitest";
import { installFakeShell } from "$lib/testing/fakeShell";
import { backendFileAccess, looksBinary, mentionBlock, mentionNotice, mentionTokens, resolveMention, resolveMentions, sizeText, type MentionFileAccess, type ResolvedMention } from "./mentions";

const enc = new TextEncoder();

/** A project folder in memory: files by absolute path, folders listed apart. */
function files(entries: Record<string, string | Uint8Array>, folders: string[] = [], pdfs: Record<string, string | Error> = {}): MentionFileAccess & { reads: string[] } {
  const reads: string[] = [];
  return {
    reads,
    exists: async (_p, path) => path in entries || folders.includes(path) || path in pdfs,
    readBytes: async (_p, path) => {
      reads.push(path);
      if (folders.includes(path)) throw new Error(`Is a directory (os error 21): ${path}`);
      const v = entries[path];
      if (v === undefined) throw new Error("permission refusée");
      return typeof v === "string" ? enc.encode(v) : v;
    },
    readRange: async (_p, path, offset, length) => {
      reads.push(`${path}@${offset}+${length}`);
      const v = entries[path];
      const bytes = typeof v === "string" ? enc.encode(v) : v!;
      return { size: bytes.length, bytes: bytes.subarray(offset, offset + length) };
    },
    pdfText: async (path) => {
      const v = pdfs[path];
      if (v instanceof Error) throw v;
      return v ?? "";
    },
  };
}

describe("mentions in a sent text", () => {
  it.each([
    ["voir @README.md.", ["README.md"]],
    ["@src/a.ts, @src/b.ts; @c/ !", ["src/a.ts", "src/b.ts", "c/"]],
    ["mail@example.com n'est pas une mention", []],
    ['lis @"My Docs/plan.txt" puis @a.txt', ["My Docs/plan.txt", "a.txt"]],
    ["@a.txt et encore @a.txt", ["a.txt"]],
    ["(@x.md) entre parenthèses", []],
    ["voir @x.md)", ["x.md"]],
    ["@-tiret @_ok", ["_ok"]],
  ])("%s → %j", (text, tokens) => {
    expect(mentionTokens(text)).toEqual(tokens);
  });
});

describe("resolving one mention", () => {
  it.each([["../secret"], ["/etc/passwd"], ["a/../../b"]])("rejects %s as out of the project", async (token) => {
    const fs = files({});
    const m = await resolveMention(token, "/p", fs);
    expect(m).toMatchObject({ status: "out_of_project", ok: false, content: '[mention rejetée : path absolu ou ".." non autorisé]' });
    expect(fs.reads).toEqual([]);
  });

  it("attaches a small text file whole and a quoted path with its space", async () => {
    const m = await resolveMention("My Docs/plan.txt", "/p/", files({ "/p/My Docs/plan.txt": "été\n" }));
    expect(m).toMatchObject({ pathAbs: "/p/My Docs/plan.txt", kind: "file", content: "été\n", status: "ok", bytesOriginal: 6, bytesIncluded: 6 });
  });

  it("cuts a 60,000-byte log to its first and last 25,600 bytes with the omission line", async () => {
    const log = "H".repeat(25_600) + "m".repeat(8_800) + "T".repeat(25_600);
    const m = await resolveMention("app.log", "/p", files({ "/p/app.log": log }));
    expect(m).toMatchObject({ status: "truncated", ok: true, bytesOriginal: 60_000, bytesIncluded: 51_200 });
    expect(m.content).toBe(`${"H".repeat(25_600)}\n\n[... 8800 octets omis · ~8.6 KB · fichier total : 58.6 KB ...]\n\n${"T".repeat(25_600)}`);
    expect(mentionBlock(m)).toMatch(/^<mentioned_file path="app.log" truncated="true" bytes_total="60000">H/);
  });

  it("treats a file with 400 control bytes in 1,000 as binary, and a binary extension unread", async () => {
    const bytes = new Uint8Array(1000).fill(65);
    bytes.fill(7, 0, 400);
    const m = await resolveMention("data.raw", "/p", files({ "/p/data.raw": bytes }));
    expect(m).toMatchObject({ status: "binary", ok: false, content: "[fichier binaire ignoré : data.raw · 1000 o]" });
    expect(mentionBlock(m)).toBe('<mentioned_file path="data.raw" error="binary">[fichier binaire ignoré : data.raw · 1000 o]</mentioned_file>');
    expect((await resolveMention("logo.png", "/p", files({ "/p/logo.png": "PNG" }))).status).toBe("binary");
  });

  it.each([
    ["a zero byte", new Uint8Array([65, 0, 65]), true],
    ["30 % control bytes exactly", Uint8Array.from({ length: 10 }, (_, i) => (i < 3 ? 1 : 65)), false],
    ["tabs and line feeds", enc.encode("a\tb\r\nc\n"), false],
    ["nothing", new Uint8Array(0), false],
  ])("binary test: %s", (_name, bytes, binary) => {
    expect(looksBinary(bytes)).toBe(binary);
  });

  it("reports a folder, a missing file, a read failure and a failing existence check", async () => {
    const fs = files({}, ["/p/src"]);
    expect(await resolveMention("src/", "/p", fs)).toMatchObject({ kind: "folder", ok: true, content: "[folder référencé : src/ — liste de fichiers non incluse en V1]" });
    expect(mentionBlock(await resolveMention("src", "/p", fs))).toBe('<mentioned_folder path="src">[folder référencé : src/ — liste de fichiers non incluse en V1]</mentioned_folder>');
    expect(await resolveMention("nope.txt", "/p", fs)).toMatchObject({ status: "not_found", content: "[fichier introuvable : nope.txt]" });
    const locked = { ...files({}), exists: async () => true };
    expect(await resolveMention("locked.txt", "/p", locked)).toMatchObject({ status: "read_error", content: "[erreur lecture : permission refusée]" });
    const broken = { ...files({}), exists: async () => Promise.reject(new Error("EIO")) };
    expect(await resolveMention("x.txt", "/p", broken)).toMatchObject({ status: "read_error", content: "[erreur stat : EIO]" });
  });

  it("extracts a PDF's text, cuts a long one, and reports an unreadable one", async () => {
    const long = "p".repeat(60_000);
    const fs = files({}, [], { "/p/court.pdf": "Bonjour", "/p/long.pdf": long, "/p/scan.pdf": new Error("PDFX-003: aucune couche texte") });
    expect((await resolveMention("court.pdf", "/p", fs)).content).toBe("[PDF · texte extrait · 7 caractères]\nBonjour");
    const cut = await resolveMention("long.pdf", "/p", fs);
    expect(cut).toMatchObject({ status: "truncated", bytesIncluded: 25_600 });
    expect(cut.content).toBe(`[PDF · texte extrait · 60\u202f000 caractères]\n${"p".repeat(25_600)}\n\n[... PDF tronqué · 60\u202f000 caractères au total ...]`);
    expect(await resolveMention("scan.pdf", "/p", fs)).toMatchObject({ status: "binary", content: "[PDF non lisible : PDFX-003: aucune couche texte]" });
  });

  it("escapes the path in the block's attributes", () => {
    const m = { pathRel: 'a&"<b>.txt', kind: "file", content: "x", ok: true, status: "ok" } as ResolvedMention;
    expect(mentionBlock(m)).toBe('<mentioned_file path="a&amp;&quot;&lt;b&gt;.txt">x</mentioned_file>');
  });
});

describe("the mentions of a turn", () => {
  it("joins the blocks with blank lines and sums them up in the notice", async () => {
    const fs = files({ "/p/a.txt": "A", "/p/big.log": "x".repeat(60_000) });
    const r = await resolveMentions("@a.txt @big.log @missing.txt", "/p", fs);
    expect(r.mentionedBlocks.startsWith('<mentioned_file path="a.txt">A</mentioned_file>\n\n<mentioned_file path="big.log" truncated')).toBe(true);
    expect(r.mentionedBlocks.endsWith('<mentioned_file path="missing.txt" error="not_found">[fichier introuvable : missing.txt]</mentioned_file>\n\n')).toBe(true);
    expect(r.notification).toBe("📎 2/3 mentions injectées (50 KB) · 1 tronqué · 1 ignoré");
  });

  it("warns about a dense context above five mentions", async () => {
    const entries = Object.fromEntries(Array.from({ length: 7 }, (_, i) => [`/p/f${i}.txt`, "x"]));
    const r = await resolveMentions(Array.from({ length: 7 }, (_, i) => `@f${i}.txt`).join(" "), "/p", files(entries));
    expect(r.notification).toBe("📎 7/7 mentions injectées (0 KB) · ⚠️ contexte dense — risque coût/latence");
  });

  it("attaches nothing without a project or without mentions", async () => {
    expect(await resolveMentions("@a.txt", "", files({}))).toEqual({ mentionedBlocks: "", resolved: [], notification: null });
    expect(mentionNotice([])).toBeNull();
  });

  it("reads through the back end's scoped commands by default", async () => {
    const shell = installFakeShell({
      exists_scoped: () => true,
      read_file_scoped_b64: () => btoa("salut"),
    });
    try {
      const r = await resolveMentions("@n.txt", "/p", backendFileAccess);
      expect(r.resolved[0]).toMatchObject({ content: "salut", status: "ok" });
      expect(shell.callsOf("read_file_scoped_b64")[0]!.args).toEqual({ projectPath: "/p", targetPath: "/p/n.txt" });
    } finally {
      shell.uninstall();
    }
  });
});

describe("size texts", () => {
  it.each([
    [0, "0 o"],
    [1023, "1023 o"],
    [1024, "1.0 KB"],
    [1_048_575, "1024.0 KB"],
    [1_048_576, "1.0 MB"],
    [5_347_738, "5.1 MB"],
  ])("%d bytes → %s", (n, text) => expect(sizeText(n)).toBe(text));
});

describe("a mentioned file too large to read whole", () => {
  const MiB = 1_048_576;
  const tooLarge = (size: number) => ({ kind: "too_large", path: "/p/big.log", size_bytes: size, max_bytes: 5 * MiB });
  const bigFile = (size: number) => {
    const bytes = new Uint8Array(size).fill(0x6d);
    bytes.set(enc.encode("HEAD"), 0);
    bytes.set(enc.encode("TAIL"), size - 4);
    return bytes;
  };

  // The refusal arrives as the back end's record or, through an Error, as its JSON text.
  it.each([
    ["the record", (size: number) => tooLarge(size)],
    ["its JSON text in an Error", (size: number) => new Error(JSON.stringify(tooLarge(size)))],
  ])("gets head and tail through ranged reads when refused with %s", async (_label, refusal) => {
    const size = 6 * MiB + 3;
    const file = bigFile(size);
    const shell = installFakeShell({
      exists_scoped: () => true,
      read_file_scoped_b64: () => {
        throw refusal(size);
      },
      read_file_scoped_range_b64: ({ offset, length }: { offset: number; length: number }) => ({
        size_bytes: size,
        data: btoa(String.fromCharCode(...file.subarray(offset, offset + length))),
      }),
    });
    try {
      const m = await resolveMention("big.log", "/p", backendFileAccess);
      expect(m).toMatchObject({ status: "truncated", ok: true, bytesOriginal: size, bytesIncluded: 51_200 });
      expect(m.content.startsWith("HEAD")).toBe(true);
      expect(m.content.endsWith("TAIL")).toBe(true);
      expect(m.content).toContain(`[... ${size - 51_200} octets omis · ~6.0 MB · fichier total : 6.0 MB ...]`);
      expect(shell.callsOf("read_file_scoped_range_b64").map((c) => [(c.args as any).offset, (c.args as any).length])).toEqual([
        [0, 25_600],
        [size - 25_600, 25_600],
      ]);
    } finally {
      shell.uninstall();
    }
  });

  it("still ignores a large binary file, judged on its head", async () => {
    const size = 6 * MiB;
    const bytes = bigFile(size);
    bytes[10] = 0;
    const fs = files({ "/p/big.log": bytes });
    fs.readBytes = async () => {
      throw tooLarge(size);
    };
    const m = await resolveMention("big.log", "/p", fs);
    expect(m).toMatchObject({ status: "binary", ok: false, content: "[fichier binaire ignoré : big.log · 6.0 MB]" });
  });

  it("reports a failed ranged read as a read error, and other refusals unchanged", async () => {
    const fs = files({});
    fs.readBytes = async () => {
      throw tooLarge(6 * MiB);
    };
    fs.readRange = async () => {
      throw new Error("EIO");
    };
    expect(await resolveMention("big.log", "/p", { ...fs, exists: async () => true })).toMatchObject({ status: "read_error", content: "[erreur lecture : EIO]" });
    fs.readBytes = async () => {
      throw new Error("permission refusée");
    };
    expect(await resolveMention("big.log", "/p", { ...fs, exists: async () => true })).toMatchObject({ status: "read_error", content: "[erreur lecture : permission refusée]" });
  });
});
