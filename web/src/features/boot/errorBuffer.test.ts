// @vitest-environment jsdom
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";

// The inline bootstrap of index.html, run as the page runs it before the main module.
const page = readFileSync(resolve(__dirname, "../../../index.html"), "utf8");
const bootstrap = /<script>([\s\S]*?)<\/script>/.exec(page)![1]!;

type Buffered = { kind: string; message: string; source?: string };
const buffer = () => (window as unknown as { __kelvra_js_errors: Buffered[] }).__kelvra_js_errors;

describe("the page error buffer", () => {
  new Function(bootstrap)();
  beforeEach(() => {
    buffer().length = 0;
  });

  it("keeps the first 20 errors, not the last", () => {
    for (let i = 0; i < 25; i++) window.dispatchEvent(new ErrorEvent("error", { message: `e${i}` }));
    expect(buffer().map((r) => r.message)).toEqual(Array.from({ length: 20 }, (_, i) => `e${i}`));
  });

  it("records a resource that failed to load, which fires on its element without bubbling", () => {
    const img = document.createElement("img");
    img.src = "http://127.0.0.1/missing.png";
    document.body.append(img);
    img.dispatchEvent(new Event("error", { bubbles: false }));
    expect(buffer()).toEqual([expect.objectContaining({ kind: "resource", message: "failed to load img", source: "http://127.0.0.1/missing.png" })]);
  });
});
