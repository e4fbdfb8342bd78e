// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";

// A fake back end holding the two key files the commands read and write.
const files: Record<string, string> = {};
let failing: string | null = null;
const invoke = vi.fn(async (cmd: string, args?: { key?: string }) => {
  if (cmd === failing) throw new Error("boom");
  const [flavour = "", , , op] = cmd.split("_");
  if (op === "read") return files[flavour] ?? null;
  if (op === "write") files[flavour] = args!.key!;
  if (op === "clear") delete files[flavour];
  return null;
});
vi.mock("$lib/bridge", () => ({ invoke: (cmd: string, args?: { key?: string }) => invoke(cmd, args) }));

const { getApiKey, setApiKey, clearApiKey, primeSharedApiKey, resetApiKeyForTests } = await import("./apiKey");

const logs: string[] = [];
beforeEach(() => {
  for (const k of Object.keys(files)) delete files[k];
  failing = null;
  invoke.mockClear();
  localStorage.clear();
  logs.length = 0;
  resetApiKeyForTests();
  for (const level of ["log", "info", "warn"] as const)
    vi.spyOn(console, level).mockImplementation((...a: unknown[]) => void logs.push(a.map(String).join(" ")));
});

interface Case {
  name: string;
  preprod?: boolean;
  file?: string;
  page?: string;
  legacy?: string;
  failing?: string;
  copy: string | null;
  fileAfter: string | undefined;
  legacyAfter: string | null;
  log: string | null;
}

const cases: Case[] = [
  { name: "file only", file: "K", copy: "K", fileAfter: "K", legacyAfter: null, log: "[chat] API key (re)synchronisée via shared_api_key_read" },
  { name: "page only", page: "K", copy: "K", fileAfter: "K", legacyAfter: null, log: "[chat] API key exportée via shared_api_key_write" },
  { name: "legacy only", legacy: "K", copy: "K", fileAfter: "K", legacyAfter: null, log: "[chat] API key exportée via shared_api_key_write" },
  { name: "file and legacy differ", file: "K1", legacy: "K2", copy: "K1", fileAfter: "K1", legacyAfter: null, log: "[chat] API key (re)synchronisée via shared_api_key_read" },
  { name: "file and page agree", file: "K", page: "K", copy: "K", fileAfter: "K", legacyAfter: null, log: null },
  { name: "nothing anywhere", copy: null, fileAfter: undefined, legacyAfter: null, log: null },
  { name: "read fails", page: "P", legacy: "L", failing: "shared_api_key_read", copy: "P", fileAfter: undefined, legacyAfter: "L", log: "[chat] primeSharedApiKey failed: Error: boom" },
  { name: "export fails", legacy: "L", failing: "shared_api_key_write", copy: null, fileAfter: undefined, legacyAfter: "L", log: "[chat] primeSharedApiKey failed: Error: boom" },
  { name: "preprod flavour", preprod: true, legacy: "K", copy: "K", fileAfter: "K", legacyAfter: null, log: "[chat] API key exportée via preprod_api_key_write" },
];

describe("priming the page's key from the key file", () => {
  it.each(cases)("$name", async (c) => {
    resetApiKeyForTests(c.preprod);
    const flavour = c.preprod ? "preprod" : "shared";
    const entry = c.preprod ? "zentrova_api_key.preprod" : "zentrova_api_key";
    if (c.file) files[flavour] = c.file;
    if (c.legacy) localStorage.setItem(entry, c.legacy);
    if (c.page) {
      setApiKey(c.page);
      await Promise.resolve();
      delete files[flavour];
      if (c.file) files[flavour] = c.file;
    }
    logs.length = 0;
    failing = c.failing ?? null;

    await expect(primeSharedApiKey()).resolves.toBeUndefined();

    expect(getApiKey()).toBe(c.copy);
    expect(files[flavour]).toBe(c.fileAfter);
    expect(localStorage.getItem(entry)).toBe(c.legacyAfter);
    expect(logs).toEqual(c.log ? [c.log] : []);
    // The other flavour's key file is never touched, and the key never lands in page storage.
    expect(files[c.preprod ? "shared" : "preprod"]).toBeUndefined();
    expect(invoke.mock.calls.every(([cmd]) => cmd.startsWith(flavour))).toBe(true);
    for (let i = 0; i < localStorage.length; i++) expect(localStorage.key(i)).toBe(entry);
  });
});

describe("changing the key", () => {
  it("returns none before any priming", () => {
    expect(getApiKey()).toBeNull();
  });

  it("clears the copy at once and the key file through the clear command", async () => {
    files.shared = "K";
    await primeSharedApiKey();
    clearApiKey();
    expect(getApiKey()).toBeNull();
    await vi.waitFor(() => expect(files.shared).toBeUndefined());
    expect(invoke).toHaveBeenLastCalledWith("shared_api_key_clear", undefined);
  });

  it.each([
    ["set", () => setApiKey("N"), "N", "[chat] shared_api_key_write failed: Error: boom", "shared_api_key_write"],
    ["clear", () => clearApiKey(), null, "[chat] shared_api_key_clear failed: Error: boom", "shared_api_key_clear"],
  ] as const)("a failed %s keeps the new copy and warns once", async (_name, act, copy, warning, command) => {
    files.shared = "K";
    await primeSharedApiKey();
    logs.length = 0;
    failing = command;
    act();
    expect(getApiKey()).toBe(copy);
    await vi.waitFor(() => expect(logs).toEqual([warning]));
    expect(files.shared).toBe("K");
  });
});
