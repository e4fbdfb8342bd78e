// Test kit: the page's file commands answered by the real back end (`zv-invoke` on a temporary
// home, the shell's own file service refusing every path), and Python's zipfile to look inside.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { installFakeShell, refuseShellFileService, type FakeShell } from "$lib/testing/fakeShell";

import { invokeBackEnd, ZV_INVOKE } from "$lib/testing/zvInvoke";
export { ZV_INVOKE };

export interface RealFiles {
  home: string;
  project: string;
  shell: FakeShell;
  invoke(name: string, args: unknown): unknown;
  cleanup(): void;
}

/** A temporary home with a project folder granted for writing, behind the real scoped commands. */
export function realFiles(prefix: string): RealFiles {
  if (!existsSync(ZV_INVOKE)) throw new Error(`${ZV_INVOKE} is built by make build`);
  const home = mkdtempSync(join(tmpdir(), prefix));
  const project = join(home, "proj");
  mkdirSync(project, { recursive: true });
  const invoke = (name: string, args: unknown): unknown => invokeBackEnd(name, args, home, join(home, "data"));

  invoke("fs_permissions_grant", { input: { project_path: project, target_path: project, kind: "dir" } });
  const handlers: Record<string, (args: any) => unknown> = {};
  for (const cmd of ["read_file_scoped_b64", "write_file_scoped", "exists_scoped", "read_file_scoped", "resolve_probe_exists"]) handlers[cmd] = (args) => invoke(cmd, args);
  const shell = refuseShellFileService(installFakeShell(handlers));
  return { home, project, shell, invoke, cleanup: () => (shell.uninstall(), rmSync(home, { recursive: true, force: true })) };
}

/** Runs a Python snippet with `sys.argv[1:]` as given and answers its standard output. */
export function python(script: string, ...args: string[]): string {
  return execFileSync("/usr/bin/python3", ["-c", script, ...args], { encoding: "utf8" });
}

/** The archive's part names and the texts of the parts asked for, as Python's zipfile reads them. */
export function zipParts(file: string, names: string[] = []): { names: string[]; texts: Record<string, string> } {
  const out = python(
    `import zipfile, json, sys
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
wanted = json.loads(sys.argv[2])
print(json.dumps({"names": z.namelist(), "texts": {n: z.read(n).decode("utf-8") for n in wanted if n in z.namelist()}}))`,
    file,
    JSON.stringify(names),
  );
  return JSON.parse(out);
}
