// Test kit: an in-memory shell. Commands are answered by handlers; every call is recorded.
import { setTransport, type IpcArgs } from "$shell/transport";
import { resetMissingCommandsForTests } from "../bridge";

export interface RecordedCall {
  cmd: string;
  args: IpcArgs;
}

export type Handler = (args: any) => unknown;

export interface FakeShell {
  calls: RecordedCall[];
  /** Answers `cmd` with the handler's value; a thrown value becomes the rejection. */
  on(cmd: string, handler: Handler): FakeShell;
  callsOf(cmd: string): RecordedCall[];
  uninstall(): void;
}

export function installFakeShell(handlers: Record<string, Handler> = {}, label = "main"): FakeShell {
  // A new shell may have the commands the last one lacked.
  resetMissingCommandsForTests();
  const table = new Map(Object.entries(handlers));
  const calls: RecordedCall[] = [];
  setTransport({
    kind: "headless",
    label,
    async post(cmd, args) {
      calls.push({ cmd, args });
      const handler = table.get(cmd);
      if (!handler) throw `Command ${cmd} not found`;
      return await handler(args);
    },
  });
  const fake: FakeShell = {
    calls,
    on(cmd, handler) {
      table.set(cmd, handler);
      resetMissingCommandsForTests();
      return fake;
    },
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    uninstall: () => setTransport(null),
  };
  return fake;
}

/** The shell's file service refusing every path as out of its scope, so the file bridge uses the scoped commands. */
export function refuseShellFileService(fake: FakeShell): FakeShell {
  for (const cmd of ["exists", "read_text_file", "read_file", "read_dir", "write_text_file", "write_file"])
    fake.on(`plugin:fs|${cmd}`, ({ path }) => {
      throw `forbidden path: ${path}`;
    });
  return fake;
}

/** The shell's store service kept in memory, keyed by store path. */
export interface FakeStoreService {
  files: Map<string, Map<string, unknown>>;
  saves: number;
  fail: boolean;
  handlers: Record<string, Handler>;
}

export function fakeStoreService(initial: Record<string, Record<string, unknown>> = {}): FakeStoreService {
  const files = new Map(Object.entries(initial).map(([p, o]) => [p, new Map(Object.entries(o))]));
  const service: FakeStoreService = { files, saves: 0, fail: false, handlers: {} };
  const file = (path: string) => {
    if (service.fail) throw "store unavailable";
    let f = files.get(path);
    if (!f) files.set(path, (f = new Map()));
    return f;
  };
  service.handlers = {
    "plugin:store|load": ({ path }) => void file(path),
    "plugin:store|get": ({ path, key }) => file(path).get(key) ?? null,
    "plugin:store|set": ({ path, key, value }) => void file(path).set(key, value),
    "plugin:store|delete": ({ path, key }) => file(path).delete(key),
    "plugin:store|save": ({ path }) => {
      file(path);
      service.saves += 1;
      return null;
    },
    "plugin:store|entries": ({ path }) => [...file(path).entries()],
  };
  return service;
}

/** A page-storage stand-in (localStorage / sessionStorage) for tests without a DOM. */
export class MemoryStorage implements Storage {
  private map = new Map<string, string>();
  constructor(initial: Record<string, string> = {}) {
    for (const [k, v] of Object.entries(initial)) this.map.set(k, v);
  }
  get length() {
    return this.map.size;
  }
  clear() {
    this.map.clear();
  }
  getItem(key: string) {
    return this.map.has(key) ? this.map.get(key)! : null;
  }
  key(i: number) {
    return [...this.map.keys()][i] ?? null;
  }
  removeItem(key: string) {
    this.map.delete(key);
  }
  setItem(key: string, value: string) {
    this.map.set(key, String(value));
  }
}
