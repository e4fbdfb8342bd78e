// Test kit of this feature: a folder tree behind the shell's file service and the back end's
// scoped file commands, with the shell's scope limited to one home folder.
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";

export interface FakeTree {
  shell: FakeShell;
  files: Map<string, string>;
  /** Paths whose reads and listings fail with the given error, on both roads. */
  failing: Map<string, unknown>;
  /** Folder watch callbacks deliver through this. */
  watches: number;
}

export interface FakeTreeOptions {
  home?: string;
  /** How the back end answers for paths the shell refuses; default: a consent refusal. */
  scoped?: "consent" | "allow";
}


const bytesOf = (text: string) => new TextEncoder().encode(text);

/** A ranged read's answer: the slice in base64 and the file's size. */
export function rangeAnswer(bytes: Uint8Array, offset: number, length: number): { size_bytes: number; data: string } {
  const part = bytes.subarray(offset, offset + length);
  let bin = "";
  for (let i = 0; i < part.length; i += 32_768) bin += String.fromCharCode(...part.subarray(i, i + 32_768));
  return { size_bytes: bytes.length, data: btoa(bin) };
}
const slice = (text: string, offset: number, length: number) => rangeAnswer(bytesOf(text), offset, length);

export function installFakeTree(initial: Record<string, string>, options: FakeTreeOptions = {}): FakeTree {
  const home = options.home ?? "/home/u";
  const files = new Map(Object.entries(initial));
  const failing = new Map<string, unknown>();
  const tree: FakeTree = { shell: null as unknown as FakeShell, files, failing, watches: 0 };
  const inScope = (p: string) => p === home || p.startsWith(home + "/");
  const isDir = (p: string) => {
    const prefix = p === "/" ? "/" : p + "/";
    return [...files.keys()].some((f) => f.startsWith(prefix));
  };
  const list = (path: string) => {
    const failure = failing.get(path);
    if (failure !== undefined) throw failure;
    if (!isDir(path)) throw `${path}: No such file or directory (os error 2)`;
    const prefix = path === "/" ? "/" : path + "/";
    const names = new Map<string, boolean>();
    for (const f of files.keys()) {
      if (!f.startsWith(prefix)) continue;
      const rest = f.slice(prefix.length);
      const slash = rest.indexOf("/");
      names.set(slash < 0 ? rest : rest.slice(0, slash), slash >= 0);
    }
    return [...names].map(([name, dir]) => ({ name, isDirectory: dir, isFile: !dir }));
  };
  const read = (path: string) => {
    const failure = failing.get(path);
    if (failure !== undefined) throw failure;
    const text = files.get(path);
    if (text === undefined) throw `${path}: No such file or directory (os error 2)`;
    return text;
  };
  const shellGate = (path: string) => {
    if (!inScope(path)) throw `forbidden path: ${path}`;
  };
  const scopedGate = (path: string) => {
    if (options.scoped !== "allow" && !inScope(path)) throw { kind: "needs_consent", op: "read", path };
  };
  tree.shell = installFakeShell({
    "plugin:path|resolve_directory": ({ directory }) =>
      directory === "home" ? home : ({ desktop: `${home}/Desktop`, document: `${home}/Documents`, download: `${home}/Downloads` } as Record<string, string>)[directory] ?? "",
    "plugin:fs|read_dir": ({ path }) => (shellGate(path), list(path)),
    "plugin:fs|read_text_file": ({ path }) => (shellGate(path), read(path)),
    "plugin:fs|exists": ({ path }) => (shellGate(path), files.has(path) || isDir(path)),
    "plugin:fs|watch": () => ++tree.watches,
    "plugin:fs|unwatch": () => null,
    read_dir_scoped: ({ targetPath }) => (scopedGate(targetPath), list(targetPath).map((e) => ({ name: e.name, is_file: e.isFile, is_directory: e.isDirectory }))),
    "plugin:fs|read_file": ({ path, options: o }) => (shellGate(path), o?.length !== undefined ? slice(read(path), o.offset ?? 0, o.length) : [...bytesOf(read(path))]),
    read_file_scoped: ({ targetPath }) => (scopedGate(targetPath), read(targetPath)),
    read_file_scoped_range_b64: ({ targetPath, offset, length }) => (scopedGate(targetPath), slice(read(targetPath), offset, length)),
    exists_scoped: ({ targetPath }) => (scopedGate(targetPath), files.has(targetPath) || isDir(targetPath)),
  });
  return tree;
}
