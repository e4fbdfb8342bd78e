// read_file over real files in a temporary home: the shell's file service stands in with the
// disk inside that home, and every back-end command (existence probe, scoped reads, which the
// tool reads through, the listing behind the near-name search) is the real one, run through
// `zv-invoke`.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { closeSync, existsSync, fstatSync, mkdirSync, mkdtempSync, openSync, readFileSync, readSync, rmSync, statSync, truncateSync, writeFileSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { memoryStorage, setGuardStorage } from "$features/agent-guards";
import { executeTool, NO_PROJECT_TEXT } from "../index";
import { resetUserFoldersForTests } from "./userFolders";
import { MARKDOWN_ONLY_TEXT } from "./markdown";
import { profileDataFile } from "$features/data-tables";
import { RANGE_CHUNK } from "$features/project-context";
import { rangeAnswer } from "$features/project-context/testFiles";

import { invokeBackEnd, ZV_INVOKE as zvInvoke } from "$lib/testing/zvInvoke";
const BACK_END = ["exists_scoped", "read_file_scoped", "read_file_scoped_b64", "read_file_scoped_range_b64", "resolve_probe_exists", "list_files_glob", "fs_permissions_grant", "fs_permissions_revoke"];

let root = "";
let home = "";
let proj = "";
let shell: FakeShell;

const numbered = (from: number, lines: readonly string[]) => lines.map((l, i) => `${String(from + i).padStart(5)}\t${l}`).join("\n");

const GUIDE = [
  "# Install", // 1
  "Prérequis.", // 2
  "```bash", // 3
  "# pas un titre", // 4
  "```", // 5
  "## Linux", // 6
  "apt install", // 7
  "# Usage", // 8
  "#### Profond", // 9
  "## Linux", // 10
  "lancer ##", // 11
];

const FILES: Record<string, string> = {
  "proj/notes.txt": Array.from({ length: 10 }, (_, i) => `ligne ${i + 1}`).join("\n"),
  "proj/guide.md": GUIDE.join("\n"),
  "proj/src/Rapport.MD": "trouvé",
  "proj/a/Dup.txt": "un",
  "proj/b/dup.TXT": "deux",
  "proj/doc/short.md": "x".repeat(14_999),
  "proj/doc/long.md": `- **subject:** Mémoire\n# Titre\n${"y".repeat(15_000)}`,
  // 7,500 characters outside the basic plane: 15,000 UTF-16 units, 7,500 code points.
  "proj/doc/wide.md": "😀".repeat(7_500),
  "proj/doc/ref.md": ["vlm_ref@1 · subject: Cache", "- **subject:** Cache", "---", "Vue d'ensemble", "---", "Détail 1", "Détail 2"].join("\n"),
  "proj/ventes.csv": "mois,total\njanvier,10\nfévrier,12",
  "proj/scan.pdf": "%PDF-1.4",
  "Documents/rapport.md": "# Rapport",
  "Documents/code.py": "print(1)",
  "Schreibtisch/note.txt": "sur le bureau",
};

function backEnd(name: string) {
  return (args: unknown) => invokeBackEnd(name, args, home);
}

/** The shell's file service: the disk, inside the home folder only. */
function shellFileService() {
  const gate = (p: string) => {
    if (p !== home && !p.startsWith(home + "/")) throw `forbidden path: ${p}`;
  };
  const readOrFail = (p: string) => {
    gate(p);
    if (!existsSync(p) || statSync(p).isDirectory()) throw `${p}: No such file or directory (os error 2)`;
    return readFileSync(p);
  };
  // The slice only, with the size of the file as opened, as the service answers it.
  const readRange = (p: string, offset: number, length: number) => {
    gate(p);
    const fd = openSync(p, "r");
    try {
      const size = fstatSync(fd).size;
      const buf = Buffer.alloc(Math.max(0, Math.min(length, size - offset)));
      const n = buf.length ? readSync(fd, buf, 0, buf.length, offset) : 0;
      return { ...rangeAnswer(buf.subarray(0, n), 0, n), size_bytes: size };
    } finally {
      closeSync(fd);
    }
  };
  return {
    "plugin:fs|exists": ({ path }: { path: string }) => (gate(path), existsSync(path)),
    "plugin:fs|read_text_file": ({ path }: { path: string }) => readOrFail(path).toString("utf8"),
    "plugin:fs|read_file": ({ path, options }: { path: string; options?: { offset: number; length: number } }) =>
      options ? readRange(path, options.offset, options.length) : Array.from(readOrFail(path)),
  };
}

beforeAll(() => {
  expect(existsSync(zvInvoke), `${zvInvoke} is built by make build`).toBe(true);
  root = mkdtempSync(join(tmpdir(), "zv-read-file-"));
  home = join(root, "home");
  proj = join(home, "proj");
  for (const [rel, text] of Object.entries(FILES)) {
    mkdirSync(dirname(join(home, rel)), { recursive: true });
    writeFileSync(join(home, rel), text);
  }
  // The tool reads through the scoped commands: the project is granted, and the user's document
  // folders for the no-project key, as the consent card's « Dossier » answers would.
  const grant = (project: string, folder: string) =>
    invokeBackEnd("fs_permissions_grant", { input: { project_path: project, target_path: folder, kind: "dir" } }, home);
  grant(proj, proj);
  for (const folder of ["Documents", "Schreibtisch"]) grant("", join(home, folder));
});
afterAll(() => {
  if (root) rmSync(root, { recursive: true, force: true });
});

let warnings: unknown[][];
beforeEach(() => {
  setGuardStorage(memoryStorage());
  resetUserFoldersForTests();
  const folders: Record<string, string> = { document: join(home, "Documents"), desktop: join(home, "Schreibtisch") };
  shell = installFakeShell({
    ...Object.fromEntries(BACK_END.map((name) => [name, backEnd(name)])),
    ...shellFileService(),
    "plugin:path|resolve_directory": ({ directory }) => {
      if (directory === "home") return home;
      if (folders[directory]) return folders[directory];
      throw `unknown directory ${directory}`;
    },
    append_park_event: () => null,
  });
  warnings = [];
  vi.spyOn(console, "warn").mockImplementation((...args) => void warnings.push(args));
  vi.spyOn(console, "info").mockImplementation(() => {});
});
afterEach(() => {
  shell.uninstall();
  setGuardStorage(null);
  vi.restoreAllMocks();
});

const read = (input: Record<string, unknown>, projectPath = proj) =>
  executeTool({ id: "1", name: "read_file", input }, { projectPath, convId: "conv-read" });

describe("read_file's Markdown outline and sections", () => {
  const guide = (): string => join(proj, "guide.md");
  it.each([
    [
      "the outline at depth 2, the fenced heading left out, the skipped level reported",
      { heading_depth: 2 },
      false,
      (): string =>
        [
          "[⚠️ Hiérarchie Markdown irrégulière — ligne 9: niveau H4 après H1 (H2 attendu)]",
          `[read_file · sommaire Markdown · profondeur 2 · 11 lignes · ${GUIDE.join("\n").length} caractères]`,
          guide(),
          "",
          "Colonnes : titre | lignes inclusives | caractères, sous-sections incluses",
          "",
          `# Install | 1-7 | ${GUIDE.slice(0, 7).join("\n").length}`,
          `## Linux | 6-7 | ${"## Linux\napt install".length}`,
          `# Usage | 8-11 | ${GUIDE.slice(7).join("\n").length}`,
          `## Linux | 10-11 | ${"## Linux\nlancer ##".length}`,
          "",
          'Pour approfondir : read_file({path, sections: ["Titre parent > Sous-titre"]}).',
        ].join("\n"),
    ],
    [
      "a title under two parents, reported with both paths",
      { sections: ["Linux"] },
      true,
      (): string => "aucune section Markdown sélectionnée. Introuvable ou ambigu : Linux (ambigu : Install > Linux | Usage > Linux)",
    ],
    [
      "the same title under its parent, read; an unknown one named",
      { sections: ["usage  >  LINUX", "Absent"] },
      false,
      (): string => `[read_file · sections Markdown · Usage > Linux (lignes 10-11 · 18 caractères)]\n${guide()}\n\n## Linux\nlancer ##\n\n[Sections non lues : Absent]`,
    ],
    [
      "a section with one of its sub-sections, read once as the parent",
      { sections: ["Install > Linux", "Install"] },
      false,
      (): string => `[read_file · sections Markdown · Install (lignes 1-7 · ${GUIDE.slice(0, 7).join("\n").length} caractères)]\n${guide()}\n\n${GUIDE.slice(0, 7).join("\n")}`,
    ],
    ["both options at once", { sections: ["Usage"], heading_depth: 2 }, true, (): string => "choisis soit heading_depth (aperçu), soit sections (lecture ciblée), pas les deux"],
    ["a depth outside 1..6", { heading_depth: 7 }, true, (): string => "heading_depth doit être un entier entre 1 et 6"],
  ])("%s", async (_label, options, isError, output) => {
    expect(await read({ path: "guide.md", ...options })).toEqual({ output: output(), isError });
  });

  it("refuses sections on a file that is neither Markdown nor a document", async () => {
    expect(await read({ path: "notes.txt", sections: ["x"] })).toEqual({ output: MARKDOWN_ONLY_TEXT, isError: true });
  });
});

describe("read_file's reading of documentation files", () => {
  it.each([
    ["doc/short.md", {}, "read whole under the threshold", /^\[lazy-read velmora · format=none · doc sans balises L1\/L2\/L3 — lecture complète\]\n.*\/doc\/short\.md \(1 lignes affichées sur 1\)/],
    ["doc/wide.md", {}, "counted in code points, not UTF-16 units", /\(1 lignes affichées sur 1\)/],
    ["doc/long.md", { offset: 0 }, "read as asked with a window option", /\(3 lignes affichées sur 3\)/],
  ])("%s %o is %s", async (path, options, _label, pattern) => {
    const r = await read({ path, ...options });
    expect(r.isError).toBe(false);
    expect(r.output).toMatch(pattern);
  });

  it("outlines a documentation file from 15,000 code points, with its summary lines", async () => {
    expect(await read({ path: "doc/long.md" })).toEqual({
      output: [
        "[Velmora · aperçu automatique · seuil 15000 caractères]",
        join(proj, "doc/long.md"),
        "- **subject:** Mémoire",
        "",
        "Colonnes : titre | lignes inclusives | caractères, sous-sections incluses",
        "",
        `# Titre | 2-3 | ${"# Titre\n".length + 15_000}`,
        "",
        'Lire les lignes indiquées : read_file({path, ranges: "88_101;124_137"}). Bornes incluses, numérotation depuis 1.',
      ].join("\n"),
      isError: false,
    });
  });

  it("shows a Velmora document's first two layers and the way to the third", async () => {
    const lines = FILES["proj/doc/ref.md"]!.split("\n");
    expect(await read({ path: "doc/ref.md" })).toEqual({
      output:
        `[lazy-read velmora · format=positional · L1+L2 affichés (lignes 1-4 sur 7)]\n${join(proj, "doc/ref.md")} (4 lignes affichées sur 7)\n${numbered(1, lines.slice(0, 4))}` +
        "\n\n[lazy-read · L3 disponible : lignes 5-7. Pour lire L3 : read_file({path, offset: 4, limit: 3}). Doc complet : read_file({path, offset: 0, limit: 7}).]",
      isError: false,
    });
    expect((await read({ path: "doc/ref.md", offset: 4, limit: 3 })).output).toBe(`${join(proj, "doc/ref.md")} (3 lignes affichées sur 7)\n${numbered(5, lines.slice(4))}`);
  });
});

describe("read_file of a wrong path", () => {
  it("reads the one file of that name in another case under the working root", async () => {
    expect(await read({ path: "rapport.md" })).toEqual({ output: `${join(proj, "src/Rapport.MD")} (1 lignes affichées sur 1)\n${numbered(1, ["trouvé"])}`, isError: false });
  });

  it("lists both candidates when two files share the name", async () => {
    const r = await read({ path: "DUP.txt" });
    expect(r.isError).toBe(true);
    expect(r.output.split("\n").slice(0, 7).sort()).toEqual(
      [
        "Fichier introuvable au chemin exact : DUP.txt.",
        `Recherche effectuée dans : ${proj}.`,
        `Chemin absolu sondé : ${join(proj, "DUP.txt")}.`,
        "",
        "Fichier(s) au nom proche (extension/casse ignorées) :",
        `- ${join(proj, "a/Dup.txt")}`,
        `- ${join(proj, "b/dup.TXT")}`,
      ].sort(),
    );
    expect(r.output).toMatch(/Lis le bon candidat avec read_file avant de répondre\.\n\nNe conclus PAS que le fichier est absent/);
  });

  it("says no candidate was found for a name nothing resembles", async () => {
    const r = await read({ path: "nulle-part.txt" });
    expect(r).toMatchObject({ isError: true });
    expect(r.output).toContain("\n\nAucun candidat proche trouvé automatiquement.\n\n");
  });
});

describe("a large data file is read by range, and a short read is an error", () => {
  const MB = 1024 * 1024;
  /** A CSV of `mb` megabytes, written at test time in blocks of whole lines. */
  function bigCsv(name: string, mb: number): string {
    const path = join(proj, name);
    const line = "id,client,montant\n";
    const row = (i: number) => `${i},client ${i % 97},${(i % 1000) / 10}\n`;
    let block = "";
    for (let i = 0; block.length < MB; i++) block += row(i);
    const fd = openSync(path, "w");
    writeSync(fd, line);
    for (let k = 0; k < mb; k++) writeSync(fd, block);
    closeSync(fd);
    return path;
  }

  it("profiles a 200 MB CSV on its head, asked in slices, never whole", async () => {
    const path = bigCsv("gros.csv", 200);
    const size = statSync(path).size;
    const r = await read({ path: "gros.csv" });
    expect(r.isError).toBe(false);
    // The tool reads through the back end's scoped ranged read, never the shell's file service.
    const reads = shell.callsOf("read_file_scoped_range_b64").map((c) => c.args as { targetPath: string; offset: number; length: number });
    const ranges = reads.filter((c) => c.targetPath === path);
    expect(ranges.length).toBeGreaterThan(1);
    // Slices of the head only: never the whole file, never one answer past the slice size.
    expect(ranges.every((o) => o.length <= RANGE_CHUNK)).toBe(true);
    expect(ranges.reduce((n, o) => n + o.length, 0)).toBeLessThanOrEqual(16 * MB);
    expect(shell.callsOf("read_file_scoped_b64")).toEqual([]);
    expect(shell.callsOf("plugin:fs|read_file")).toEqual([]);
    rmSync(path);
    expect(r.output).toMatch(/Profil calculé sur les 16 premiers Mo du fichier \(200 Mo\)/);
    expect(r.output).toMatch(/## gros\.csv — [1-9][\d ]* lignes × 3 colonnes/);
    expect(size).toBeGreaterThan(200 * MB);
  }, 120_000);

  it.each([
    [
      "a back end answering fewer bytes than asked",
      (path: string, real: (args: unknown) => unknown) => (args: unknown) => {
        const answer = real(args) as { size_bytes: number; data: string };
        return (args as { offset: number }).offset > 0 ? { ...answer, data: "" } : answer;
      },
      /^Lecture incomplète de .*gros2\.csv : 4194304 octets reçus sur 16777216 attendus/,
    ],
    [
      "a file cut short while it is read",
      (path: string, real: (args: unknown) => unknown) => (args: unknown) => {
        const answer = real(args);
        if ((args as { offset: number }).offset === 0) truncateSync(path, 5 * MB);
        return answer;
      },
      /^Lecture de .*gros2\.csv interrompue : sa taille est passée de \d+ à 5242880 octets/,
    ],
  ])("%s is an error naming it, never an empty profile", async (_label, wrap, error) => {
    const path = bigCsv("gros2.csv", 20);
    shell.on("read_file_scoped_range_b64", wrap(path, backEnd("read_file_scoped_range_b64")));
    const r = await read({ path: "gros2.csv" });
    rmSync(path);
    expect(r.isError).toBe(true);
    expect(r.output).toMatch(error);
    expect(r.output).not.toMatch(/0 lignes|profil calculé par code/);
  }, 120_000);
});

describe("read_file by kind", () => {
  it("profiles a data file, and reads a csv asked by lines as text", async () => {
    const profile = await read({ path: "ventes.csv" });
    expect(profile.isError).toBe(false);
    // A small file profiles exactly as the whole file in memory does.
    const path = join(proj, "ventes.csv");
    expect(profile.output).toBe((await profileDataFile(path, new Uint8Array(readFileSync(path)))).text);
    expect(profile.output).toContain("total");
    expect(profile.output).not.toContain("lignes affichées");
    expect((await read({ path: "ventes.csv", offset: 1 })).output).toBe(`${join(proj, "ventes.csv")} (2 lignes affichées sur 3)\n${numbered(2, ["janvier,10", "février,12"])}`);
  });

  it("hands a PDF asked with vision to the recognition reader, which answers without a key", async () => {
    expect(await read({ path: "scan.pdf", vision: true })).toEqual({
      output: "[PDF vision · scan.pdf] lecture OCR indisponible : clé API absente.\nLe texte brut reste lisible via read_file({path}) sans vision.",
      isError: false,
    });
  });
});

describe("read_file without a project", () => {
  it.each([
    ["a document under Documents", () => join(home, "Documents/rapport.md"), false, () => `${join(home, "Documents/rapport.md")} (1 lignes affichées sur 1)\n${numbered(1, ["# Rapport"])}`],
    ["a document under a desktop folder only the path service names", () => join(home, "Schreibtisch/note.txt"), false, () => `${join(home, "Schreibtisch/note.txt")} (1 lignes affichées sur 1)\n${numbered(1, ["sur le bureau"])}`],
    ["a code file under Documents", () => join(home, "Documents/code.py"), true, () => NO_PROJECT_TEXT],
    ["a path climbing out of Documents", () => `${home}/Documents/../proj/notes.txt`, true, () => NO_PROJECT_TEXT],
  ])("%s", async (_label, path, isError, output) => {
    expect(await read({ path: path() }, "")).toEqual({ output: output(), isError });
  });

  it("asks the path service once per page load and logs the folder it could not resolve", async () => {
    await read({ path: join(home, "Documents/rapport.md") }, "");
    await read({ path: join(home, "Schreibtisch/note.txt") }, "");
    expect(shell.callsOf("plugin:path|resolve_directory").map((c) => (c.args as { directory: string }).directory)).toEqual(["desktop", "document", "download"]);
    expect(warnings).toContainEqual(["[projectLess] dossiers utilisateur non résolus"]);
  });
});

describe("list_files guidance over the same files", () => {
  const list = (input: Record<string, unknown>) => executeTool({ id: "2", name: "list_files", input }, { projectPath: proj, convId: "conv-read" });

  it("points a listing with data files to query_data", async () => {
    expect((await list({ pattern: "*.csv" })).output).toBe(
      `1 fichier(s) — recherche dans : ${proj}.\nf ventes.csv\n\nFichiers de données : query_data les filtre, agrège et joint entre fichiers, calcul exact ; read_file en rend le profil.`,
    );
  });

  it("tells the model to widen a pattern nothing matches", async () => {
    expect((await list({ pattern: "**/*.xyz" })).output).toBe(
      [
        'Aucun fichier ne correspond au motif "**/*.xyz" (casse et extension déjà ignorées).',
        `Recherche effectuée dans : ${proj}.`,
        "Ne conclus PAS que le fichier est absent et ne demande PAS encore le nom exact à l'utilisateur — élargis d'abord la recherche :",
        "- motif plus large autour d'un mot-clé : list_files **/*<mot-clé>*",
        "- recherche dans le CONTENU des fichiers : search_files sur les mots-clés du sujet",
        "- arborescence du projet : list_files avec '**/*' (puis cible le bon dossier)",
        "Ne reviens vers l'utilisateur qu'après avoir épuisé ces pistes.",
      ].join("\n"),
    );
  });
});
