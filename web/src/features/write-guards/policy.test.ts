// @vitest-environment jsdom
// The overwrite policy, the backups and their purge, and the work copies on a temporary home,
// written through the real scoped write and grant commands.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { existsSync, readdirSync, readFileSync, utimesSync } from "node:fs";
import { join } from "node:path";
import { setToolHomeForTests } from "$features/agent-loop/toolPaths";
import { setWorkMode, WORK_COPY_KEY } from "$features/turn-notes";
import {
  BACKUP_MAX_AGE_MS,
  backupName,
  defaultWorkMode,
  ensureWorkMode,
  isWorkCopy,
  purgeOldBackups,
  resetGrantedFoldersForTests,
  resetUserFoldersForTests,
  resolveWorkCopy,
  writeWithOverwritePolicy,
} from "./index";
import { grantFolder, installTestDisk, writeFixture, type TestDisk } from "./testDisk";

let disk: TestDisk;
let backups = "";
beforeAll(() => {
  disk = installTestDisk("zv-policy-");
  backups = join(disk.home, ".kelvra", "sauvegardes");
  setToolHomeForTests(disk.home);
});
afterAll(() => {
  setToolHomeForTests(null);
  disk?.dispose();
});
beforeEach(() => {
  localStorage.clear();
  resetGrantedFoldersForTests();
  resetUserFoldersForTests();
});
afterEach(() => vi.useRealTimers());

const write = (abs: string, data: string | Uint8Array, overwrite: boolean, sourceAbs?: string) =>
  writeWithOverwritePolicy({ abs, path: abs.slice(disk.home.length + 1), data, overwrite, projectPath: join(disk.home, "proj"), convId: null, sourceAbs });

describe("the overwrite policy", { timeout: 60_000 }, () => {
  it("refuses an existing file without overwrite, naming the source when it is one", async () => {
    const abs = writeFixture(join(disk.home, "proj", "a.docx"), "old");
    await expect(write(abs, "new", false)).rejects.toThrow(
      "proj/a.docx existe déjà. Autre nom, ou overwrite:true (une copie de sauvegarde est faite avant).",
    );
    await expect(write(abs, "new", false, abs)).rejects.toThrow(
      "proj/a.docx existe déjà (c'est la source : écris une copie, ou modifie-la en place avec `ops` sans `source`). Autre nom",
    );
    expect(readFileSync(abs, "utf8")).toBe("old");
  });

  it("backs the old file up before replacing it; two in one second keep both", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 11, 15, 9, 5, 7));
    const abs = writeFixture(join(disk.home, "proj", "report.xlsx"), "v1");
    const first = await write(abs, "v2", true);
    const second = await write(abs, new TextEncoder().encode("v3"), true);
    const one = join(backups, "report.sauvegarde-20261215-090507.xlsx");
    const two = join(backups, "report.sauvegarde-20261215-090507 (2).xlsx");
    expect(first).toEqual([`sauvegarde de l'ancien fichier : ${one}`]);
    expect(second).toEqual([`sauvegarde de l'ancien fichier : ${two}`]);
    expect([readFileSync(one, "utf8"), readFileSync(two, "utf8"), readFileSync(abs, "utf8")]).toEqual(["v1", "v2", "v3"]);
  });

  it("keeps both of two backups of same-named files made at once", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 11, 15, 10, 0, 0));
    const a = writeFixture(join(disk.home, "proj", "x", "plan.xlsx"), "A1");
    const b = writeFixture(join(disk.home, "proj", "y", "plan.xlsx"), "B1");
    const notes = (await Promise.all([write(a, "A2", true), write(b, "B2", true)])).flat();
    const one = join(backups, "plan.sauvegarde-20261215-100000.xlsx");
    const two = join(backups, "plan.sauvegarde-20261215-100000 (2).xlsx");
    expect(notes.sort()).toEqual([`sauvegarde de l'ancien fichier : ${one}`, `sauvegarde de l'ancien fichier : ${two}`].sort());
    expect([readFileSync(one, "utf8"), readFileSync(two, "utf8")].sort()).toEqual(["A1", "B1"]);
  });

  it("notes that nothing was replaced when overwrite meets no file", async () => {
    const abs = join(disk.home, "proj", "fresh.csv");
    expect(await write(abs, "a;b", true)).toEqual(["aucun fichier à cette place : rien remplacé, aucune sauvegarde"]);
    expect(readFileSync(abs, "utf8")).toBe("a;b");
  });

  it.each([
    ["report.xlsx", "report.sauvegarde-20260102-030405.xlsx"],
    ["archive.tar.gz", "archive.tar.sauvegarde-20260102-030405.gz"],
    ["Makefile", "Makefile"],
    ["notes.d-x", "notes.d-x"],
  ])("names the backup of %s %s", (name, expected) => {
    expect(backupName(name, new Date(2026, 0, 2, 3, 4, 5))).toBe(expected);
  });
});

describe("the purge of old backups", { timeout: 60_000 }, () => {
  it("removes what is older than 30 days, to the millisecond, and keeps folders", async () => {
    const now = Date.UTC(2026, 11, 15, 12, 0, 0);
    const age = (name: string, ms: number) => {
      const path = writeFixture(join(backups, name), "x");
      utimesSync(path, (now - ms) / 1000, (now - ms) / 1000);
    };
    age("exact.sauvegarde-1.txt", BACKUP_MAX_AGE_MS);
    age("older.sauvegarde-2.txt", BACKUP_MAX_AGE_MS + 1);
    age("recent.sauvegarde-3.txt", 1000);
    writeFixture(join(backups, "sub", "deep.txt"), "x");
    const before = readdirSync(backups).length;
    expect(await purgeOldBackups(now)).toBe(1);
    expect(existsSync(join(backups, "older.sauvegarde-2.txt"))).toBe(false);
    expect(readdirSync(backups)).toHaveLength(before - 1);
    expect(existsSync(join(backups, "exact.sauvegarde-1.txt"))).toBe(true);
  });
});

describe("work copies", { timeout: 60_000 }, () => {
  it.each([
    ["Downloads/devis.xlsx", "original"],
    ["Documents/sub/b.docx", "original"],
    ["proj/data/c.csv", "original"],
    ["elsewhere/d.xlsx", "copie"],
    ["projet-voisin/e.xlsx", "copie"],
  ])("defaults %s to %s", async (rel, mode) => {
    expect(await defaultWorkMode(join(disk.home, rel), join(disk.home, "proj"))).toBe(mode);
  });

  it("copies two originals named report.xlsx apart, reuses the recorded copy, and writes a copy without backup", async () => {
    const a = writeFixture(join(disk.home, "clientA", "report.xlsx"), "A");
    const b = writeFixture(join(disk.home, "clientB", "report.xlsx"), "B");
    // The originals are read through the scoped command, their folders granted without a project.
    for (const client of ["clientA", "clientB"]) grantFolder(disk, "", join(disk.home, client));
    expect(await ensureWorkMode(a, null)).toBe("copie");
    expect(await ensureWorkMode(b, null)).toBe("copie");
    const copies = join(disk.home, "Documents", "Zentrova");
    const first = await resolveWorkCopy(a, "conv-1");
    const second = await resolveWorkCopy(b, "conv-1");
    expect(first).toEqual({ path: join(copies, "report.xlsx"), original: a });
    expect(second).toEqual({ path: join(copies, "report (2).xlsx"), original: b });
    expect([readFileSync(first.path, "utf8"), readFileSync(second.path, "utf8")]).toEqual(["A", "B"]);
    expect(await resolveWorkCopy(a, "conv-1")).toEqual(first);
    // The page's own folder is granted once, under the no-project key, then written by the scoped command.
    expect(disk.shell.callsOf("fs_permissions_grant").map((c) => c.args)).toContainEqual({ input: { project_path: "", target_path: copies, kind: "dir" } });
    expect(disk.shell.callsOf("write_file_scoped").filter((c) => String((c.args as any).targetPath).startsWith(copies))).toHaveLength(2);
    expect(JSON.parse(localStorage.getItem(WORK_COPY_KEY)!).copies).toEqual({ [a]: first.path, [b]: second.path });
    expect(isWorkCopy(first.path.replace(/\//g, "\\"))).toBe(true);

    const backupsBefore = existsSync(backups) ? readdirSync(backups).length : 0;
    expect(await write(first.path, "A2", true)).toEqual([]);
    expect(existsSync(backups) ? readdirSync(backups).length : 0).toBe(backupsBefore);
    expect(readFileSync(a, "utf8")).toBe("A");
  });

  it("writes the original itself in mode original", async () => {
    const c = writeFixture(join(disk.home, "clientC", "x.docx"), "C");
    setWorkMode(c, "original");
    expect(await resolveWorkCopy(c, null)).toEqual({ path: c });
  });
});
