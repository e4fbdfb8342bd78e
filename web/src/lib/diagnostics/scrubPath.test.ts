import { beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryStorage } from "../testing/fakeShell.ts";
import { hashName, scrubPath, resetScrubForTests, PATH_SALT_KEY } from "./index.ts";
import { sha256Hex } from "../sha256.ts";

const SALT = "0123456789abcdef0123456789abcdef";

describe("path scrubbing", () => {
  let storage: MemoryStorage;
  beforeEach(() => {
    resetScrubForTests();
    storage = new MemoryStorage({ [PATH_SALT_KEY]: SALT });
    vi.stubGlobal("localStorage", storage);
  });

  it("hashes a name with the stored salt", () => {
    expect(hashName("notes.txt")).toBe(sha256Hex(SALT + "\0notes.txt").slice(0, 8));
  });

  it("replaces a salt that is not 32 lower-case hex characters", () => {
    storage.setItem(PATH_SALT_KEY, SALT.toUpperCase());
    hashName("x");
    expect(storage.getItem(PATH_SALT_KEY)).toMatch(/^[0-9a-f]{32}$/);
    expect(storage.getItem(PATH_SALT_KEY)).not.toBe(SALT.toUpperCase());
  });

  it("keeps the project shape of a Windows path", () => {
    const out = scrubPath("C:\\Users\\u\\proj\\src\\notes.txt", { project: "C:\\Users\\u\\proj\\", home: null });
    expect(out).toBe(`<projet>/src/#${hashName("notes.txt")}.txt`);
  });

  it.each([
    ["/home/u/.kelvra/skills/x.md", "~/.kelvra/skills/#H(x.md).md"],
    ["/home/u/.kelvra", "~/.kelvra"],
    ["/home/u/work/README.md", "~/#H(work)/README.md"],
    ["/etc/passwd", "<ext>/#H(etc)/#H(passwd)"],
    ["/home/u/a/archive.backup", "~/#H(a)/#H(archive.backup)"],
    ["/home/u/a/x.tar", "~/#H(a)/#H(x.tar).tar"],
    ["/home/u/a/.env", "~/#H(a)/#H(.env)"],
    ["/home/uv/file", "<ext>/#H(home)/#H(uv)/#H(file)"],
  ])("scrubs %s", (path, shape) => {
    const expected = shape.replace(/#H\(([^)]+)\)/g, (_m, name: string) => "#" + hashName(name));
    expect(scrubPath(path, { home: "/home/u" })).toBe(expected);
  });
});
