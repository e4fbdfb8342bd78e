import { describe, expect, it } from "vitest";
import { stylesBeforeModuleScripts } from "./pageHtml.ts";

const page = (head: string, body = "<div id=\"app\"></div>") => `<!doctype html>\n<html>\n  <head>\n${head}  </head>\n  <body>${body}</body>\n</html>\n`;
const SCRIPT = '    <script type="module" crossorigin src="/assets/index-1.js"></script>\n';
const PRELOAD = '    <link rel="modulepreload" crossorigin href="/assets/boot-2.js">\n';
const SHEET_A = '    <link rel="stylesheet" crossorigin href="/assets/a.css">\n';
const SHEET_B = '    <link rel="stylesheet" crossorigin href="/assets/b.css">\n';

describe("stylesBeforeModuleScripts", () => {
  it("moves the head's style sheets before its first module script, in their order", () => {
    expect(stylesBeforeModuleScripts(page(SCRIPT + PRELOAD + SHEET_A + SHEET_B))).toBe(page(SHEET_A + SHEET_B + SCRIPT + PRELOAD));
  });

  it.each([
    ["no module script", page(SHEET_A + '    <script>window.x = 1;</script>\n')],
    ["sheets already first", page(SHEET_A + SCRIPT + PRELOAD)],
    ["a sheet written in the body", page(SCRIPT, '<pre>&lt;link rel="stylesheet"&gt;</pre><link rel="stylesheet" href="/late.css">')],
  ])("leaves the page as it is with %s", (_name, html) => {
    expect(stylesBeforeModuleScripts(html)).toBe(html);
  });
});
