// Test kit: a temporary home on the real disk. The shell's file and path services answer inside
// the home, as the capability table's scope does; the back end's commands run for real through
// `zv-invoke` with that home.
import { execFileSync } from "node:child_process";
import * as fs from "node:fs";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { invokeBackEnd } from "$lib/testing/zvInvoke";

export { ZV_INVOKE as zvInvoke } from "$lib/testing/zvInvoke";

export const BACK_END_COMMANDS = [
  "write_file_scoped",
  "read_file_scoped",
  "read_file_scoped_b64",
  "exists_scoped",
  "read_dir_scoped",
  "fs_permissions_grant",
  "fs_permissions_revoke",
  "resolve_probe_exists",
  "artifact_zip_create",
  "artifact_path_validate",
  "image_generate",
];

export interface TestDisk {
  /** The temporary folder holding the home and anything outside it. */
  root: string;
  home: string;
  shell: FakeShell;
  dispose(): void;
}

function backEnd(home: string, name: string) {
  return (args: unknown) => invokeBackEnd(name, args, home);
}

export function installTestDisk(prefix = "zv-write-"): TestDisk {
  const root = fs.realpathSync(mkdtempSync(join(tmpdir(), prefix)));
  const home = join(root, "home");
  for (const d of ["Desktop", "Documents", "Downloads"]) fs.mkdirSync(join(home, d), { recursive: true });
  const inScope = (p: string) => p === home || p.startsWith(`${home}/`);
  const gate = (p: string) => {
    if (!inScope(p)) throw `forbidden path: ${p}`;
  };
  const noFile = (p: string) => `failed to open file at path: ${p} with error: No such file or directory (os error 2)`;
  const handlers: Record<string, (args: any) => unknown> = {
    "plugin:path|resolve_directory": ({ directory, path }) => {
      const base = ({ home, desktop: join(home, "Desktop"), document: join(home, "Documents"), download: join(home, "Downloads") } as Record<string, string>)[directory];
      if (!base) throw `unknown directory \`${directory}\``;
      return path ? join(base, path) : base;
    },
    "plugin:fs|exists": ({ path }) => (gate(path), fs.existsSync(path)),
    "plugin:fs|read_file": ({ path }) => {
      gate(path);
      if (!fs.existsSync(path)) throw noFile(path);
      return Array.from(fs.readFileSync(path));
    },
    "plugin:fs|read_text_file": ({ path }) => {
      gate(path);
      if (!fs.existsSync(path)) throw noFile(path);
      return fs.readFileSync(path, "utf8");
    },
    "plugin:fs|write_file": ({ path, data }) => (gate(path), fs.writeFileSync(path, Uint8Array.from(data)), null),
    "plugin:fs|write_text_file": ({ path, contents }) => (gate(path), fs.writeFileSync(path, contents), null),
    "plugin:fs|read_dir": ({ path }) => {
      gate(path);
      return fs.readdirSync(path, { withFileTypes: true }).map((e) => ({ name: e.name, isFile: e.isFile(), isDirectory: e.isDirectory(), isSymlink: e.isSymbolicLink() }));
    },
    "plugin:fs|stat": ({ path }) => {
      gate(path);
      const s = fs.statSync(path);
      return { isFile: s.isFile(), isDirectory: s.isDirectory(), size: s.size, mtime: Math.floor(s.mtimeMs) };
    },
    "plugin:fs|remove": ({ path }) => (gate(path), fs.rmSync(path), null),
    "plugin:fs|mkdir": ({ path }) => (gate(path), fs.mkdirSync(path, { recursive: true }), null),
  };
  for (const name of BACK_END_COMMANDS) handlers[name] = backEnd(home, name);
  const shell = installFakeShell(handlers);
  return {
    root,
    home,
    shell,
    dispose() {
      shell.uninstall();
      rmSync(root, { recursive: true, force: true });
    },
  };
}

/** Grants `folder` for `project`, as the consent card's « Dossier » answer would; the folder is made. */
export function grantFolder(disk: TestDisk, project: string, folder: string): void {
  fs.mkdirSync(folder, { recursive: true });
  invokeBackEnd("fs_permissions_grant", { input: { project_path: project, target_path: folder, kind: "dir" } }, disk.home);
}

export function writeFixture(path: string, content: string | Uint8Array): string {
  fs.mkdirSync(dirname(path), { recursive: true });
  fs.writeFileSync(path, content);
  return path;
}

/** A git repository with one commit and an isolation worktree under .claude/worktrees. */
export function gitRepoWithWorktree(root: string, name = "is-3-fix-menu-1a2b3c4d"): { main: string; worktree: string } {
  const main = join(root, "proj");
  fs.mkdirSync(join(main, "src"), { recursive: true });
  fs.writeFileSync(join(main, "src", "app.ts"), "export {};\n");
  const git = (...args: string[]) =>
    execFileSync("git", ["-c", "user.name=t", "-c", "user.email=t@t", ...args], { cwd: main, stdio: "pipe", env: { ...process.env, GIT_CONFIG_GLOBAL: "/dev/null" } });
  git("init", "-q", "-b", "main");
  git("add", "-A");
  git("commit", "-q", "-m", "init");
  const worktree = join(main, ".claude", "worktrees", name);
  git("worktree", "add", "-q", "-b", name, worktree);
  return { main, worktree };
}
