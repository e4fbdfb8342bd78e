// @vitest-environment jsdom
import { beforeAll, describe, expect, it } from "vitest";
import { renderMarkdown } from "./render";
import { markdownToHtml } from "./markdownHtml";
import { plainTextHtml, safeHref, showAllSlices, streamingPlainHtml, stripReminders } from "./plain";
import { elementCopyHtml } from "./clipboard";
import { loadHighlighter } from "./highlight.svelte";
import {
  FOLD_CODE_LINES,
  FOLD_TABLE_ROWS,
  MAX_AUTO_DETECT_BLOCKS,
  MAX_AUTO_DETECT_CHARS,
  MAX_CODE_BLOCKS,
  MAX_HIGHLIGHT_CHARS,
  MAX_LINKS,
  MAX_LIST_ITEMS,
  MAX_MARKDOWN_CHARS,
  MAX_NESTING_DEPTH,
  MAX_PLAIN_CHARS,
  MAX_TABLE_CELLS,
  MAX_TABLE_ROWS,
  MAX_UNFOLDED_CHARS,
  PLAIN_SLICE_CHARS,
  PLAIN_SLICE_LINES,
  MAX_ELEMENTS,
} from "./limits";

beforeAll(() => loadHighlighter());

const dom = (html: string) => {
  const root = document.createElement("div");
  root.innerHTML = html;
  return root;
};
const note = (root: Element) => root.querySelector(".md-plain-note")?.textContent ?? "";
/** The text shown as it is, over all its slices, each drawn as its fold would draw it. */
const shownText = (root: Element) => {
  showAllSlices(root);
  return [...root.querySelectorAll("pre.md-plain")].map((pre) => pre.textContent).join("");
};

describe("application notes in replies", () => {
  it("renders a reply that is only a reminder block as nothing", () => {
    expect(renderMarkdown("  <system-reminder>\nTLDR mode.\n</system-reminder>\n")).toBe("");
    expect(renderMarkdown('<SYS lang="fr">note</sys>')).toBe("");
  });

  it("keeps the text of a leading note and shows a stray closing tag as text", () => {
    expect(stripReminders("<sys>a</sys> suite </sys> fin")).toBe("a suite &lt;/sys&gt; fin");
    const root = dom(renderMarkdown("Bonjour </sys> le monde"));
    expect(root.textContent).toContain("Bonjour </sys> le monde");
    expect(root.querySelector("sys")).toBeNull();
  });

  it("does not take two notes with text between them for one whole note", () => {
    expect(stripReminders("<sys>a</sys> b <sys>c</sys>")).toBe("a b &lt;sys&gt;c&lt;/sys&gt;");
  });

  it("drops lone leading tags", () => {
    expect(stripReminders("<system-reminder> </sys>texte")).toBe("texte");
  });
});

describe("inline code", () => {
  it.each([
    ["`src/main.ts`", "src/main.ts"],
    ["`~/notes/a.md`", "~/notes/a.md"],
  ])("%s becomes a clickable path", (md, path) => {
    const code = dom(renderMarkdown(md)).querySelector("code")!;
    expect(code.className).toBe("path-inline");
    expect(code.dataset.path).toBe(path);
    expect(code.title).toBe("Cliquer pour ouvrir");
  });

  it.each(["`npm run build/test now`", "`main.ts`"])("%s stays plain code", (md) => {
    const code = dom(renderMarkdown(md)).querySelector("code")!;
    expect(code.className).toBe("");
    expect(code.dataset.path).toBeUndefined();
  });

  it("escapes the path in its attribute", () => {
    const code = dom(renderMarkdown('`a/"b"<i>`')).querySelector("code")!;
    expect(code.dataset.path).toBe('a/"b"<i>');
    expect(code.querySelector("i")).toBeNull();
  });
});

describe("links", () => {
  it.each([
    ["javascript:alert(1)", "#"],
    [" JavaScript:alert(1)", "#"],
    ["data:text/html,x", "#"],
    ["vbscript:x", "#"],
    ["https://example.com/a", "https://example.com/a"],
    ["MAILTO:a@b.c", "MAILTO:a@b.c"],
    ["file:///tmp/x", "file:///tmp/x"],
    ["./doc/a.md", "./doc/a.md"],
    ["#section", "#section"],
    ["notes.md", "notes.md"],
    ["java\tscript:alert(1)", "#"],
    ["\u0001javascript:alert(1)", "#"],
    ["foo):", "foo):"],
    ["a/b:c", "a/b:c"],
    ["?q=a:b", "?q=a:b"],
  ])("target %s is kept as %s", (href, expected) => {
    expect(safeHref(href)).toBe(expected);
  });

  it("opens in a new browsing context without referrer and with the title", () => {
    const a = dom(renderMarkdown('[doc](https://example.com "Le titre")')).querySelector("a")!;
    expect(a.getAttribute("href")).toBe("https://example.com");
    expect(a.getAttribute("target")).toBe("_blank");
    expect(a.getAttribute("rel")).toBe("noopener noreferrer");
    expect(a.getAttribute("title")).toBe("Le titre");
  });

  it("renders a javascript link with the target #", () => {
    const a = dom(renderMarkdown("[clic](javascript:alert(1))")).querySelector("a")!;
    expect(a.getAttribute("href")).toBe("#");
  });

  // Targets and titles as CommonMark reads them: character references decoded once, backslash
  // escapes taken, and what a URL cannot hold percent-encoded.
  it.each([
    ["[link](foo\\bar)", "foo%5Cbar", null],
    ["<http://example.com/\\[\\>", "http://example.com/%5C%5B%5C", null],
    ["[link](foo%20b&auml;)", "foo%20b%C3%A4", null],
    ['[link](/url "title \\"&quot;")', "/url", 'title ""'],
    ['[foo](/f&ouml;&ouml; "f&ouml;&ouml;")', "/f%C3%B6%C3%B6", "föö"],
    ['[foo]\n\n[foo]: /f&ouml;&ouml; "f&ouml;&ouml;"', "/f%C3%B6%C3%B6", "föö"],
    ['[foo](/bar\\* "ti\\*tle")', "/bar*", "ti*tle"],
    ["[link](\\(foo\\))", "(foo)", null],
    ["[link](</my uri>)", "/my%20uri", null],
    ["<https://foo.bar.baz/test?q=hello&id=22&boolean>", "https://foo.bar.baz/test?q=hello&id=22&boolean", null],
    ["[a](/u&amp;v)", "/u&v", null],
    ["[a](/u&#38;v&#x26;w)", "/u&v&w", null],
    ["[a](/a&zzz;b)", "/a&zzz;b", null],
  ])("%s links to %s", (markdown, href, title) => {
    const a = dom(renderMarkdown(markdown)).querySelector("a")!;
    expect(a.getAttribute("href")).toBe(href);
    expect(a.getAttribute("title")).toBe(title);
  });

  it.each([
    ["[x](javascript&colon;alert(1))", "#"],
    ["[x](javascript&#58;alert(1))", "#"],
    ["[x](java&#9;script:alert(1))", "#"],
    ["[x](https&#58;//example.com/a)", "https://example.com/a"],
    ["[x](https&colon;//example.com/b)", "https://example.com/b"],
  ])("checks the target %s once its references are read", (markdown, href) => {
    expect(dom(renderMarkdown(markdown)).querySelector("a")!.getAttribute("href")).toBe(href);
  });
});

describe("code blocks", () => {
  it("carries the language label, a copy button with the encoded code and highlighted code", () => {
    const code = 'const s = "a & b";\nconsole.log(s);';
    const root = dom(renderMarkdown("```ts\n" + code + "\n```"));
    const wrapper = root.querySelector(".code-block-wrapper")!;
    expect(wrapper.querySelector(".code-lang-label")!.textContent).toBe("ts");
    const button = wrapper.querySelector<HTMLButtonElement>("button.code-copy-btn")!;
    expect(button.type).toBe("button");
    expect(button.title).toBe("Copier");
    expect(button.textContent).toBe("Copier");
    expect(decodeURIComponent(button.dataset.code!)).toBe(code);
    const el = wrapper.querySelector("pre > code")!;
    expect(el.className).toBe("hljs language-ts");
    expect(el.querySelector("span[class^='hljs-']")).not.toBeNull();
    expect(el.textContent).toBe(code);
  });

  it("highlights a block without language by detection and shows no label", () => {
    const root = dom(renderMarkdown("```\nSELECT id FROM users WHERE id = 1;\n```"));
    expect(root.querySelector(".code-lang-label")).toBeNull();
    expect(root.querySelector("pre code")!.textContent).toBe("SELECT id FROM users WHERE id = 1;");
  });
});

describe("sanitizing", () => {
  it("removes dialogs and popovers, which could pose over the page, and keeps folds and titles", () => {
    const root = dom(renderMarkdown('<dialog open>faux</dialog>\n\n<div popover="manual" popovertarget="x" title="t">pop</div>\n\n<details open><summary>s</summary>d</details>'));
    expect(root.querySelector("dialog")).toBeNull();
    expect(root.querySelector("[popover], [popovertarget]")).toBeNull();
    expect(root.querySelector("div[title='t']")!.textContent).toBe("pop");
    expect(root.querySelector("details[open] > summary")!.textContent).toBe("s");
  });

  it.each([
    ["<script>window.x = 1</script>ok", "script"],
    ['<img src="x" onerror="alert(1)">', "[onerror]"],
    ['<iframe src="https://evil.example"></iframe>', "iframe"],
    ["<style>body{display:none}</style>", "style"],
    ['<object data="x"></object><embed src="x">', "object, embed"],
    ['<base href="https://evil.example/">', "base"],
    ['<form action="https://evil.example"><input></form>', "form"],
    ['<svg><image href="https://evil.example/t.png"/></svg>', "svg, image"],
    ['<link rel="stylesheet" href="https://evil.example/a.css">', "link"],
    ['<p onclick="x()" onmouseover="x()">a</p>', "[onclick], [onmouseover]"],
  ])("removes %s", (html, selector) => {
    expect(dom(renderMarkdown(html)).querySelector(selector)).toBeNull();
  });

  it("never lets the page load a remote image or style", () => {
    const root = dom(
      renderMarkdown('![t](https://tracker.example/p.png)\n\n<img srcset="https://e.example/a.png 2x">\n\n<p style="background:url(https://e.example/b.png)">x</p>'),
    );
    for (const img of root.querySelectorAll("img")) {
      expect(img.getAttribute("src")).toBeNull();
      expect(img.getAttribute("srcset")).toBeNull();
    }
    expect(root.querySelector("[style]")).toBeNull();
  });

  it("keeps inline images, data attributes and link targets", () => {
    const png = "data:image/png;base64,iVBORw0KGgo=";
    const root = dom(renderMarkdown(`![i](${png})\n\n<span data-k="v">a</span> <a href="https://x.example" target="_blank">b</a>`));
    expect(root.querySelector("img")!.getAttribute("src")).toBe(png);
    expect(root.querySelector<HTMLElement>("span[data-k]")!.dataset.k).toBe("v");
    expect(root.querySelector("a")!.getAttribute("target")).toBe("_blank");
  });

  it.each([
    ['<a href="https://x.example" target="_blank">b</a>', "noopener noreferrer"],
    ['<a href="https://x.example" target="other" rel="opener">b</a>', "noopener noreferrer"],
    ['<a href="https://x.example">sans cible</a>', null],
  ])("gives a raw anchor %s the rel %s", (html, rel) => {
    expect(dom(renderMarkdown(html)).querySelector("a")!.getAttribute("rel")).toBe(rel);
  });

  it.each([
    ['<input type="text" value="mot de passe">', "input"],
    ['<button type="submit">Valider</button>', "button"],
    ['<button class="code-copy-btn" data-code="rm%20-rf%20~">Copier</button>', "button"],
    ['<button class="code-copy-btn" data-zv-own="x" data-code="rm">Copier</button>', "button"],
    ["<select><option>a</option></select>", "select, option"],
    ["<textarea>texte</textarea>", "textarea"],
  ])("removes the form control %s", (html, selector) => {
    expect(dom(renderMarkdown(html)).querySelector(selector)).toBeNull();
  });

  it("keeps its own copy control on a code block, without the mark that tells it apart", () => {
    const button = dom(renderMarkdown("```\nls\n```")).querySelector("button.code-copy-btn")!;
    expect(button.getAttribute("data-code")).toBe("ls");
    expect(button.hasAttribute("data-zv-own")).toBe(false);
  });

  it.each([
    ["data:image/png;base64,iVBORw0KGgo=", true],
    ["data:image/jpeg;base64,/9j/4AAQ", true],
    ["data:image/gif;base64,R0lGODlh", true],
    ["data:image/webp;base64,UklGRg==", true],
    ["data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=", false],
    ["data:image/svg+xml,<svg onload=alert(1)>", false],
    ["data:text/html;base64,PHNjcmlwdD4=", false],
  ])("an inline image at %s is kept: %s", (src, kept) => {
    const img = dom(renderMarkdown(`<img src="${src}" alt="i">`)).querySelector("img")!;
    expect(img.getAttribute("src")).toBe(kept ? src : null);
  });
});

describe("rendering under hostile Markdown", () => {
  const nestedList = (depth: number) => Array.from({ length: depth }, (_, i) => "  ".repeat(i) + "- niveau").join("\n");
  const table = (rows: number) => "| a | b |\n|---|---|\n" + Array.from({ length: rows }, (_, i) => `| ${i} | valeur ${i} |`).join("\n");

  // Each hostile text is shown escaped with a note instead of being parsed; its twin is still Markdown.
  it.each([
    { hostile: "a list 10,000 levels deep on one line", text: "- ".repeat(10_000) + "x", twin: "a list 50 deep", twinText: nestedList(50) },
    { hostile: "a list nested by indentation past the bound", text: nestedList(MAX_NESTING_DEPTH + 10), twin: "a list 50 deep", twinText: nestedList(50) },
    { hostile: "2,000 quote marks", text: ">".repeat(2000) + " x", twin: "five quote marks", twinText: ">>>>> x" },
    { hostile: "2,000 emphasis marks", text: "*".repeat(1000) + "x" + "*".repeat(1000), twin: "bold text", twinText: "**gras** et *penché*" },
    { hostile: "emphasis nested 4,000 deep between words", text: "*a ".repeat(4000) + "x" + " b*".repeat(4000), twin: "emphasis in prose", twinText: "Un *mot* et un **autre** _ici_." },
    { hostile: "two emphasis marks interleaved 20,000 times", text: "*a _b ".repeat(20_000), twin: "a 300-item list in bold and italics", twinText: Array.from({ length: 300 }, (_, i) => `- **terme ${i}** : _sens_`).join("\n") },
    { hostile: "a 10 MB line", text: "x".repeat(10 * 1024 * 1024), twin: "a 300-paragraph reply", twinText: Array.from({ length: 300 }, (_, i) => `Paragraphe **${i}**.`).join("\n\n") },
    { hostile: "a 1 MB table", text: table(50_000), twin: "a table of a few rows", twinText: table(3) },
    { hostile: "a table past the row bound", text: table(MAX_TABLE_ROWS), twin: "a table within it", twinText: table(MAX_TABLE_ROWS - 2) },
  ])("$hostile shows as text; $twin is still formatted", ({ text, twinText: twin }) => {
    const root = dom(renderMarkdown(text));
    expect(root.querySelector(".md-plain-note")).not.toBeNull();
    expect(shownText(root)).toBe(text.slice(0, MAX_PLAIN_CHARS));
    const formatted = dom(renderMarkdown(twin));
    expect(formatted.querySelector(".md-plain-note")).toBeNull();
    expect(formatted.querySelector("ul, blockquote, strong, table, p")).not.toBeNull();
  }, 60_000);

  it("keeps a 50-level list as nested lists", () => {
    expect(dom(renderMarkdown(nestedList(50))).querySelectorAll("ul")).toHaveLength(50);
  });

  it("takes a text just within the size bound as Markdown, one past it as text", () => {
    const within = "**a**" + "\n".repeat(MAX_MARKDOWN_CHARS - 5);
    expect(dom(renderMarkdown(within)).querySelector("strong")).not.toBeNull();
    expect(dom(renderMarkdown(within + " ")).querySelector("strong")).toBeNull();
  });

  it.each<[unknown, string]>([
    [42, "42"],
    [null, ""],
    [undefined, ""],
    [{ a: 1 }, '{"a":1}'],
  ])("renders content %j as its text", (content, text) => {
    expect(dom(renderMarkdown(content)).textContent!.trim()).toBe(text);
  });

  it.each([
    { hostile: "raw HTML 5,000 elements deep", text: "<div>".repeat(5000) + "fond" + "</div>".repeat(5000) },
    { hostile: "a run of 100,000 spaces", text: "a" + " ".repeat(100_000) + "b" },
  ])("$hostile shows as text", ({ text }) => {
    expect(shownText(dom(renderMarkdown(text)))).toBe(text);
  });

  it.each([
    { twin: "raw HTML a few elements deep", text: "<div><p><b>fond</b></p></div><br><img alt='x'>".repeat(100), selector: "b" },
    { twin: "indented code", text: "```\n" + " ".repeat(200) + "x\n```", selector: "pre code" },
  ])("$twin is still formatted", ({ text, selector }) => {
    expect(dom(renderMarkdown(text)).querySelector(selector)).not.toBeNull();
  });
});

describe("long code blocks and tables", () => {
  const block = (lines: number, lang = "") => "```" + lang + "\n" + Array.from({ length: lines }, (_, i) => `let v${i} = ${i};`).join("\n") + "\n```";

  it("folds a code block past the line bound and keeps its copy control outside the fold", () => {
    const root = dom(renderMarkdown(block(FOLD_CODE_LINES + 1, "js")));
    const details = root.querySelector(".code-block-wrapper > details.md-folded")!;
    expect(details.hasAttribute("open")).toBe(false);
    expect(details.querySelector("summary")!.textContent).toContain("lignes");
    expect(details.querySelector("pre code")).not.toBeNull();
    expect(root.querySelector(".code-block-wrapper > button.code-copy-btn")).not.toBeNull();
    expect(dom(renderMarkdown(block(FOLD_CODE_LINES, "js"))).querySelector("details")).toBeNull();
  });

  it("folds a table past the row bound", () => {
    const table = (rows: number) => "| a |\n|---|\n" + Array.from({ length: rows }, (_, i) => `| ${i} |`).join("\n");
    expect(dom(renderMarkdown(table(FOLD_TABLE_ROWS + 1))).querySelector("details.md-folded > table")).not.toBeNull();
    expect(dom(renderMarkdown(table(FOLD_TABLE_ROWS))).querySelector("details")).toBeNull();
  });

  it("guesses no language past the detection bound", () => {
    const sql = (n: number) => "```\n" + "SELECT id FROM users WHERE id = 1;\n".repeat(n) + "```";
    const small = dom(renderMarkdown(sql(3)));
    expect(small.querySelector("code span[class^='hljs-']")).not.toBeNull();
    const large = dom(renderMarkdown(sql(Math.ceil(MAX_AUTO_DETECT_CHARS / 35) + 1)));
    expect(large.querySelector("code span")).toBeNull();
  });

  it("stops highlighting once a render has used its budget", () => {
    // Long lines, one highlighted comment each, so the blocks stay within the element bound.
    const line = `// ${"commentaire ".repeat(5)}\n`;
    const half = line.repeat(Math.ceil(MAX_HIGHLIGHT_CHARS / 2 / line.length) + 1);
    const root = dom(renderMarkdown("```js\n" + half + "```\n\n```js\n" + half + "```\n\n```js\nconst b = 2;\n```"));
    const [first, second] = root.querySelectorAll("pre code");
    expect(first!.querySelector("span")).not.toBeNull();
    expect(second!.querySelector("span")).toBeNull();
    // A later render has its budget again.
    expect(dom(renderMarkdown("```js\nconst b = 2;\n```")).querySelector("code span")).not.toBeNull();
  }, 60_000);
});

describe("Markdown options", () => {
  it("keeps single line breaks and renders GitHub tables", () => {
    const root = dom(renderMarkdown("ligne 1\nligne 2\n\n| a | b |\n|---|---|\n| 1 | 2 |"));
    expect(root.querySelector("p br")).not.toBeNull();
    expect(root.querySelectorAll("table td")).toHaveLength(2);
  });

  it("fences a box table as text", () => {
    const root = dom(renderMarkdown("┌─┬─┐\n│ a │ bb │\n└─┴─┘"));
    expect(root.querySelector(".code-lang-label")!.textContent).toBe("text");
    expect(root.querySelector("pre code")!.textContent).toBe("┌───┬────┐\n│ a │ bb │\n└───┴────┘");
  });
});

describe("elements one reply may produce", () => {
  const links = (n: number) => Array.from({ length: n }, (_, i) => `[lien ${i}](https://example.com/${i})`).join(" ");
  const list = (n: number) => Array.from({ length: n }, (_, i) => `- élément ${i}`).join("\n");
  const pipeless = (rows: number) => "a | b\n--- | ---\n" + Array.from({ length: rows }, (_, i) => `${i} | valeur ${i}`).join("\n");
  const blocks = (n: number, lang = "") => Array.from({ length: n }, (_, i) => "```" + lang + "\nx = " + i + "\n```").join("\n\n");

  // Past a bound the block that crosses it and everything after show as text; the twin renders whole.
  it.each([
    { hostile: "links", text: links(MAX_LINKS + 1), kept: 0, twin: links(50), selector: "a[href]", count: 50 },
    { hostile: "list items", text: list(MAX_LIST_ITEMS + 1), kept: 0, twin: list(100), selector: "li", count: 100 },
    { hostile: "cells of a table without leading pipes", text: pipeless(MAX_TABLE_CELLS / 2), kept: 0, twin: pipeless(100), selector: "tbody tr", count: 100 },
    { hostile: "code blocks", text: blocks(MAX_CODE_BLOCKS + 1), kept: MAX_CODE_BLOCKS, twin: blocks(5, "js"), selector: ".code-block-wrapper", count: 5 },
  ])("too many $hostile show as text; fewer are formatted", ({ text, kept, twin, selector, count }) => {
    const root = dom(renderMarkdown(text));
    expect(root.querySelector(".md-plain-note")!.textContent).toContain("Trop d'éléments");
    expect(root.querySelectorAll(selector)).toHaveLength(kept);
    const rest = shownText(root).trim();
    expect(rest.length).toBeGreaterThan(0);
    expect(text.endsWith(rest)).toBe(true);
    if (kept === 0) expect(rest).toBe(text.trim());
    const formatted = dom(renderMarkdown(twin));
    expect(formatted.querySelector(".md-plain-note")).toBeNull();
    expect(formatted.querySelectorAll(selector)).toHaveLength(count);
  }, 60_000);

  it("formats the blocks before the one past a bound and shows the rest as text", () => {
    const rest = list(MAX_LIST_ITEMS + 1) + "\n\n**après**";
    const root = dom(renderMarkdown("# Titre\n\nUne **introduction**.\n\n" + rest));
    expect(root.querySelector("h1")!.textContent).toBe("Titre");
    expect(root.querySelector("p strong")!.textContent).toBe("introduction");
    expect(root.querySelector("li")).toBeNull();
    expect(shownText(root)).toBe(rest);
  }, 60_000);

  it("guesses the language of the first few unlabelled blocks only, and highlights every labelled one", () => {
    const code = "function total(a, b) {\n  return a + b;\n}";
    const highlighted = (markdown: string) => [...dom(renderMarkdown(markdown)).querySelectorAll("pre code")].map((c) => c.querySelector("span[class^='hljs-']") !== null);
    const unlabelled = Array.from({ length: MAX_AUTO_DETECT_BLOCKS + 2 }, () => "```\n" + code + "\n```").join("\n\n");
    expect(highlighted(unlabelled)).toEqual([...Array(MAX_AUTO_DETECT_BLOCKS).fill(true), false, false]);
    const labelled = Array.from({ length: MAX_AUTO_DETECT_BLOCKS + 2 }, () => "```js\n" + code + "\n```").join("\n\n");
    expect(highlighted(labelled)).toEqual(Array(MAX_AUTO_DETECT_BLOCKS + 2).fill(true));
  });
});

describe("text shown as it is", () => {
  const lines = (n: number) => Array.from({ length: n }, (_, i) => `ligne ${i} `.padEnd(40, "·")).join("\n");
  const slices = (root: Element) => [...root.querySelectorAll("pre.md-plain")].map((pre) => pre.textContent!);

  it("lays out a bounded head and adds each further slice behind its own « afficher la suite »", () => {
    const text = lines(8000);
    const root = dom(plainTextHtml(text, "size"));
    // Only the head is there at first: the rest is drawn as each fold opens.
    expect(slices(root)).toHaveLength(1);
    expect(root.querySelectorAll("details.md-more")).toHaveLength(1);
    showAllSlices(root);
    const parts = slices(root);
    expect(parts.join("")).toBe(text);
    expect(parts[0]!.length).toBeLessThanOrEqual(MAX_UNFOLDED_CHARS);
    expect(parts.slice(1).every((part) => part.length <= PLAIN_SLICE_CHARS)).toBe(true);
    // Slices end at line breaks, and each later one sits inside the fold of the one before.
    expect(parts.slice(0, -1).every((part) => part.endsWith("\n"))).toBe(true);
    const more = root.querySelectorAll("details.md-more");
    expect(more).toHaveLength(parts.length - 1);
    expect([...more].every((d) => d.querySelector(":scope > summary")!.textContent === "afficher la suite" && !d.hasAttribute("open"))).toBe(true);
    expect(more[1]!.parentElement).toBe(more[0]);
    expect(root.textContent).not.toContain("Texte coupé");
  });

  it("keeps only a head past the hard cap, with a note, and never cuts a character in two", () => {
    const text = "😀".repeat(MAX_PLAIN_CHARS);
    const root = dom(plainTextHtml(text, "size"));
    showAllSlices(root);
    const shown = slices(root).join("");
    expect(shown.length).toBeLessThanOrEqual(MAX_PLAIN_CHARS);
    expect(text.startsWith(shown)).toBe(true);
    expect(slices(root).every((part) => !/[\ud800-\udbff]$/.test(part))).toBe(true);
    expect(root.querySelectorAll(".md-plain-note")[1]!.textContent).toContain("Texte coupé");
  });

  it("draws a slice when its fold opens in the page, and copies the whole text", async () => {
    const text = lines(8000);
    const root = document.body.appendChild(dom(plainTextHtml(text, "size")));
    try {
      const more = root.querySelector<HTMLDetailsElement>("details.md-more")!;
      more.open = true;
      await expect.poll(() => slices(root)).toHaveLength(2);
      expect(slices(root)[1]!.length).toBeLessThanOrEqual(PLAIN_SLICE_CHARS);
      expect(more.querySelector(":scope > details.md-more:not([open])")).not.toBeNull();
      // A copy holds every slice, drawn or not, and no attribute of the folds.
      const copy = dom(elementCopyHtml(root));
      expect(slices(copy).join("")).toBe(text);
      expect(copy.innerHTML).not.toContain("data-zv");
      expect(slices(root)).toHaveLength(2);
    } finally {
      root.remove();
    }
  });

  it("keeps the same HTML while a streamed text grows past its head, its fold opening on the text as it then stands", () => {
    const text = lines(8000);
    const at = (n: number) => streamingPlainHtml(text.slice(0, n), "flux-1");
    expect(at(300_000)).toBe(at(200_000));
    expect(note(dom(at(200_000)))).toContain("Texte trop long");
    const root = dom(at(250_000));
    showAllSlices(root);
    expect(slices(root).join("")).toBe(text.slice(0, 250_000));
    // Still growing: the last slice is followed by a fold for what comes next.
    const folds = root.querySelectorAll("details.md-more");
    expect(folds[folds.length - 1]!.querySelector("pre")).toBeNull();
  });

  it("adds to a fold left open at the end of a streamed text only what has come since", () => {
    const text = lines(8000);
    const first = streamingPlainHtml(text.slice(0, 30_000), "flux-2");
    const root = document.body.appendChild(dom(first));
    try {
      showAllSlices(root);
      const end = [...root.querySelectorAll<HTMLDetailsElement>("details.md-more")].at(-1)!;
      end.open = true;
      const before = slices(root);
      expect(streamingPlainHtml(text.slice(0, 40_000), "flux-2")).toBe(first);
      const after = slices(root);
      expect(after.slice(0, before.length)).toEqual(before);
      expect(after.join("")).toBe(text.slice(0, 40_000));
    } finally {
      root.remove();
    }
  });

  it("shows a short text unfolded, and folded when the render ran out of time", () => {
    expect(dom(plainTextHtml("court", "error")).querySelector("details")).toBeNull();
    const late = dom(plainTextHtml("court", "deadline", { fold: true }));
    expect(late.querySelector("details.md-folded pre.md-plain")!.textContent).toBe("court");
    expect(late.querySelector(".md-plain-note")!.textContent).toContain("trop longue");
  });
});

describe("CommonMark examples the renderer follows", () => {
  it("decodes character references in a fence's info string", () => {
    const code = dom(renderMarkdown("``` f&ouml;&ouml;\nfoo\n```")).querySelector("pre code")!;
    expect(code.textContent).toBe("foo");
    expect(code.classList.contains("language-föö")).toBe(true);
  });

  it("keeps a link target whose colon follows a backslash escape", () => {
    expect(dom(renderMarkdown("[link](foo\\)\\:)")).querySelector("a")!.getAttribute("href")).toBe("foo):");
  });
});

describe("emphasis runs counted per inline text as the parser groups it", () => {
  // Ten runs a line, the first half opening and the second closing: the shape whose parse grows
  // with the square of the runs of its inline text.
  const runs = (i: number, lines: number, word: string) => Array.from({ length: 10 }, () => (i < lines / 2 ? `*${word}` : `${word}*`)).join(" ");
  const lines = (count: number, line: (i: number) => string) => Array.from({ length: count }, (_, i) => line(i)).join("\n");
  // Lines holding a "|" with no delimiter row, and ordered items not starting at 1 after a
  // paragraph, both continue that one paragraph.
  const PIPES = lines(1200, (i) => `${i} | ${runs(i, 1200, "a")} |`);
  const ORDERED = "Étapes :\n" + lines(1180, (i) => `${(i % 8) + 2}) ${runs(i, 1180, "mot")}`);
  const TABLE = "| a | b | c |\n|---|---|---|\n" + lines(333, (i) => `| *x* | **y** | ${i} |`);
  const LIST = lines(600, (i) => `${i + 1}. *a* élément ${i}`);

  it.each([
    { name: "45 KB of lines holding a |", text: PIPES, kb: 45 },
    { name: "61 KB of lines starting n)", text: ORDERED, kb: 61 },
  ])("$name is one paragraph for the parser: refused on the page and in the worker", ({ text, kb }) => {
    expect(Math.round(text.length / 1024)).toBe(kb);
    const root = dom(renderMarkdown(text));
    expect(note(root)).toContain("marques de mise en forme");
    expect(shownText(root)).toBe(text);
    expect(root.querySelector("em, li")).toBeNull();
    // The worker's renderer refuses it from the blocks it read, before their inline pass.
    expect(markdownToHtml(text, { hljs: null, ownMark: "m" })).toEqual({ over: "delimiters" });
  });

  it.each([
    { name: "a 333-row table with *x* and **y** cells", text: TABLE, selector: "tbody td em, tbody td strong", count: 666 },
    { name: "a 600-item ordered list each holding *a*", text: LIST, selector: "ol > li em", count: 600 },
  ])("$name: each cell or item its own inline text, formatted", ({ text, selector, count }) => {
    const root = dom(renderMarkdown(text));
    expect(root.querySelector(".md-plain-note")).toBeNull();
    expect(root.querySelectorAll(selector)).toHaveLength(count);
  });
});

describe("raw HTML that GitHub-flavoured Markdown disallows", () => {
  /** The same nodes, whatever the blanks around block tags. */
  const normal = (html: string) =>
    dom(html)
      .innerHTML.replace(/\s+/g, " ")
      .replace(/ ?(<\/?(?:p|blockquote)>) ?/g, "$1")
      .trim();
  const sameAs = (html: string, expected: string) => expect(normal(html)).toBe(normal(expected));
  const TAGS = ["title", "textarea", "style", "xmp", "iframe", "noembed", "noframes", "script", "plaintext"];

  it("escapes the disallowed tags of the GFM example and leaves the others", () => {
    sameAs(
      renderMarkdown("<strong> <title> <style> <em>\n\n<blockquote>\n  <xmp> is disallowed.  <XMP> is also disallowed.\n</blockquote>"),
      "<p><strong> &lt;title> &lt;style> <em></p>\n<blockquote>\n  &lt;xmp> is disallowed.  &lt;XMP> is also disallowed.\n</blockquote>",
    );
  });

  it.each(TAGS)("shows an inline <%s> as written and keeps the text after it", (tag) => {
    sameAs(renderMarkdown(`Avant <${tag}>milieu</${tag}> après **la fin**.`), `<p>Avant &lt;${tag}>milieu&lt;/${tag}> après <strong>la fin</strong>.</p>`);
  });

  it.each(TAGS)("shows a <%s> block as written and formats the paragraph after it", (tag) => {
    sameAs(renderMarkdown(`<${tag}>\ncontenu\n</${tag}>\n\nSuite **grasse**.`), `&lt;${tag}>\ncontenu\n&lt;/${tag}>\n<p>Suite <strong>grasse</strong>.</p>`);
  });

  it.each([
    { name: "an upper-case tag with attributes", text: 'a <SCRIPT type="x">b</SCRIPT> c', expected: '<p>a &lt;SCRIPT type="x">b&lt;/SCRIPT> c</p>' },
    { name: "a tag whose name ends the line", text: "a <style\ntype=x>b</style> c", expected: "<p>a &lt;style\ntype=x>b&lt;/style> c</p>" },
    { name: "a self-closing tag", text: "a <title/> b", expected: "<p>a &lt;title/> b</p>" },
  ])("escapes $name", ({ text, expected }) => sameAs(renderMarkdown(text), expected));

  it("keeps the allowed raw HTML of a reply naming <b>, and a longer name that only begins like a disallowed one", () => {
    const root = dom(renderMarkdown("Un <b>gras</b> brut et <titlebar>x</titlebar> suivi."));
    expect(root.querySelector("p > b")!.textContent).toBe("gras");
    expect(root.textContent!.trim()).toBe("Un gras brut et x suivi.");
  });
});

describe("task lists", () => {
  it("keeps the parser's own boxes, disabled, with no other attribute", () => {
    const root = dom(renderMarkdown("- [ ] à faire\n- [x] fait\n- sans case"));
    const boxes = [...root.querySelectorAll("li > input")];
    expect(boxes.map((box) => [box.getAttribute("type"), box.hasAttribute("disabled"), box.hasAttribute("checked")])).toEqual([
      ["checkbox", true, false],
      ["checkbox", true, true],
    ]);
    for (const box of boxes) expect(box.getAttributeNames().sort()).toEqual(box.hasAttribute("checked") ? ["checked", "disabled", "type"] : ["disabled", "type"]);
    expect(root.querySelectorAll("li")[0]!.textContent!.trim()).toBe("à faire");
  });

  it.each([
    '<input type="checkbox" disabled>',
    '<input type="checkbox" disabled checked>',
    '<input type="checkbox" disabled data-zv-own="x">',
    '<input type="text" value="mot de passe">',
  ])("removes %s written as raw HTML", (html) => {
    expect(dom(renderMarkdown(`- [ ] vraie case\n\n${html} fin`)).querySelectorAll("input")).toHaveLength(1);
  });
});

describe("bounds over the whole text", () => {
  const nested = (runs: number) => "*a ".repeat(runs / 2) + "x" + " b*".repeat(runs / 2);

  it("refuses many paragraphs of emphasis before parsing, each within the paragraph bound; fewer still format", () => {
    const hostile = Array.from({ length: 20 }, () => nested(998)).join("\n\n");
    const root = dom(renderMarkdown(hostile));
    expect(note(root)).toContain("marques de mise en forme");
    expect(root.querySelector("em")).toBeNull();
    const twin = Array.from({ length: 20 }, () => nested(50)).join("\n\n");
    expect(dom(renderMarkdown(twin)).querySelectorAll("p")).toHaveLength(20);
    expect(dom(renderMarkdown(twin)).querySelector("em")).not.toBeNull();
  });

  it("counts highlighting spans within the element bound: past it code shows plain; a formatted reply still highlights", () => {
    const js = (lines: number) => "```js\n" + Array.from({ length: lines }, (_, i) => `const v${i} = ${i};`).join("\n") + "\n```";
    const many = Array.from({ length: 40 }, () => js(150)).join("\n\n");
    const root = dom(renderMarkdown(many));
    expect(root.querySelectorAll("*").length).toBeLessThanOrEqual(MAX_ELEMENTS + 50);
    expect(root.querySelectorAll(".code-block-wrapper")).toHaveLength(40);
    expect(root.querySelector(".code-block-wrapper:last-child code span")).toBeNull();
    const twin = dom(renderMarkdown("# Plan\n\n" + js(20) + "\n\n- un **point**"));
    expect(twin.querySelector("code .hljs-keyword")).not.toBeNull();
    expect(twin.querySelector("li strong")).not.toBeNull();
  });

  it("folds the blocks past the element bound, to lay them out only when opened", () => {
    const list = Array.from({ length: MAX_LIST_ITEMS + 1 }, (_, i) => `- élément ${i}`).join("\n");
    const root = dom(renderMarkdown("Intro **grasse**.\n\n" + list));
    expect(root.querySelector("p strong")).not.toBeNull();
    const rest = root.querySelector(".md-plain-text details.md-folded")!;
    expect(rest.hasAttribute("open")).toBe(false);
    expect(shownText(rest)).toBe(list);
  });

  it("lays an opened long code block out in slices, each in its own closed fold", () => {
    const lines = Array.from({ length: 100_000 }, (_, i) => `${i % 10}`);
    const root = dom(renderMarkdown("```\n" + lines.join("\n") + "\n```"));
    const fold = root.querySelector(".code-block-wrapper > details.md-folded")!;
    const slices = [...fold.querySelectorAll("pre code")].map((c) => c.textContent!);
    expect(slices.join("")).toBe(lines.join("\n"));
    expect(slices.every((slice) => slice.split("\n").length <= PLAIN_SLICE_LINES + 1 && slice.length <= PLAIN_SLICE_CHARS)).toBe(true);
    expect(fold.querySelectorAll("details.md-more:not([open])")).toHaveLength(slices.length - 1);
    // The copy control keeps the whole block.
    expect(decodeURIComponent(root.querySelector(".code-copy-btn")!.getAttribute("data-code")!)).toBe(lines.join("\n"));
  }, 60_000);

  it("keeps no more than the hard cap of a 10 MB reply in the page", () => {
    const html = renderMarkdown("mot ".repeat(2_500_000));
    expect(html.length).toBeLessThan(MAX_PLAIN_CHARS * 1.1);
  });
});
