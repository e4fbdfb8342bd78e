import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { sha256Hex, shortHash } from "./sha256.ts";

describe("sha256Hex", () => {
  it.each(["", "abc", "a".repeat(55), "a".repeat(56), "a".repeat(64), "x".repeat(1000), "salt\0proj", "é€😀 naïve"])(
    "matches node's digest for %j",
    (text) => {
      const hex = createHash("sha256").update(text, "utf8").digest("hex");
      expect(sha256Hex(text)).toBe(hex);
      expect(shortHash(text)).toBe(hex.slice(0, 8));
    },
  );
});
