// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { renderMarkdown, safeHref, stripReminders } from "./render";

const dom = (html: string) => {
  const root = document.createElement("div");
  root.innerHTML = html;
  return root;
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
