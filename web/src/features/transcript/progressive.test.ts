// @vitest-environment jsdom
import { beforeAll, describe, expect, it, vi } from "vitest";
import { loadMarkdownRenderer, MAX_MARKDOWN_CHARS } from "$features/markdown";
import { installInProcessWorker } from "../markdown/testing/inProcessWorker";
import { showAllSlices } from "../markdown/plain";
import { createReplyRenderer, needsWholeRender, renderStreamingBlocks, splitBlocks, stablePrefixLength, PREFIX_CACHE_SIZE, STREAM_ELEMENTS, STREAM_FROZEN_CHARS, STREAM_FROZEN_LINES } from "./progressive";

// Replies past the in-page size render in a worker, as in the page; here it runs in this thread.
const workers = installInProcessWorker();
beforeAll(() => loadMarkdownRenderer());

const dom = (html: string) => {
  const root = document.createElement("div");
  root.innerHTML = html;
  return root;
};

describe("streaming blocks", () => {
  it.each([
    ["an unclosed fence", "Voici :\n```ts\nconst a = '<b>';", ["light", "code"], ".prog-code", "```ts\nconst a = '<b>';"],
    ["an unclosed table", "Tableau :\n| a | b |\n|---|---|\n| 1 | <i>2</i>", ["light", "table"], ".prog-table", "| a | b |\n|---|---|\n| 1 | <i>2</i>"],
    ["a closed fence", "```\nx\n```\nfin", ["code", "light"], ".prog-code", "```\nx\n```"],
  ])("freezes %s as escaped text", (_name, text, kinds, selector, frozen) => {
    expect(splitBlocks(text).map((b) => b.kind)).toEqual(kinds);
    const root = dom(renderStreamingBlocks(text));
    expect(root.querySelector(`pre.prog-frozen${selector}`)!.textContent).toBe(frozen);
    expect(root.querySelector("b, i")).toBeNull();
  });

  it("starts a table only when a separator row follows", () => {
    expect(splitBlocks("| pas un tableau |\nsuite").map((b) => b.kind)).toEqual(["light"]);
  });

  it.each([
    ["a stray closing tag", "Bonjour </sys> fin", (root: HTMLElement) => expect(root.textContent).toContain("Bonjour </sys> fin")],
    ["an HTML line with an event handler", '<div onclick="window.x=1">clic</div>', (root: HTMLElement) => expect(root.querySelector("[onclick]")).toBeNull()],
    ["an image with onerror", "<img src=x onerror=alert(1)>", (root: HTMLElement) => expect(root.querySelector("img")).toBeNull()],
    ["bold, code and a heading", "## Titre\n**gras** et `code`", (root: HTMLElement) => {
      expect(root.querySelector("h2")!.textContent).toBe("Titre");
      expect(root.querySelector("strong")!.textContent).toBe("gras");
      expect(root.querySelector("code")!.textContent).toBe("code");
    }],
  ])("renders %s safely while streaming", (_name, text, check) => check(dom(renderStreamingBlocks(text))));
});

describe("stable prefixes", () => {
  it.each([
    ["a paragraph then a new one", "Un.\n\nDeux", 5],
    ["a list continuing after a blank line", "- a\n\n- b", 0],
    ["an indented continuation", "Un.\n\n    code", 0],
    ["a blank line inside an open fence", "```\na\n\nb", 0],
    ["no blank line", "Un\nDeux", 0],
    ["the last of several boundaries", "A\n\nB\n\nC", 6],
  ])("%s", (_name, text, length) => expect(stablePrefixLength(text)).toBe(length));

  it.each([
    ["<div>raw</div>\n\nsuite", true],
    ["[ref]: https://x.example\n\nsuite", true],
    ["texte <sys>note</sys>", true],
    ["texte simple\n\nsuite", false],
  ])("%s is re-rendered whole: %s", (text, whole) => expect(needsWholeRender(text)).toBe(whole));
});

const settings = (over: Partial<{ progressiveMarkdown: boolean; throttle: boolean; memo: boolean }> = {}) => () => ({
  progressiveMarkdown: false,
  throttle: true,
  memo: true,
  ...over,
});

describe("the reply renderer", () => {
  it("reuses the last render of a growing text within 500 ms and schedules one more", () => {
    let now = 0;
    const schedule = vi.fn();
    const r = createReplyRenderer({ settings: settings(), now: () => now, schedule });
    const first = r.render({ id: 1, content: "Bonjour", streaming: true });
    now = 100;
    expect(r.render({ id: 1, content: "Bonjour le", streaming: true })).toBe(first);
    now = 200;
    r.render({ id: 1, content: "Bonjour le monde", streaming: true });
    expect(schedule).toHaveBeenCalledTimes(1);
    expect(schedule).toHaveBeenCalledWith(400, 1);
    now = 500;
    expect(r.render({ id: 1, content: "Bonjour le monde", streaming: true })).toContain("monde");
  });

  it("renders at once a text that was rewritten rather than grown", () => {
    let now = 0;
    const r = createReplyRenderer({ settings: settings(), now: () => now });
    r.render({ id: 1, content: "Premier jet", streaming: true });
    now = 10;
    expect(r.render({ id: 1, content: "Autre", streaming: true })).toContain("Autre");
  });

  it("parses the stable head once with progressive Markdown and keeps at most 24 heads", () => {
    const r = createReplyRenderer({ settings: settings({ progressiveMarkdown: true, throttle: false }) });
    const html = r.render({ id: 1, content: "| a |\n|---|\n| 1 |\n\nEt ```\ncode", streaming: true });
    const root = dom(html);
    expect(root.querySelector("table td")!.textContent).toBe("1");
    for (let id = 2; id <= PREFIX_CACHE_SIZE + 5; id++) r.render({ id, content: "A\n\nB", streaming: true });
    expect(r.sizes().prefixes).toBe(PREFIX_CACHE_SIZE);
  });

  it("memoizes finished replies and clears the memo when full", () => {
    const r = createReplyRenderer({ settings: settings(), memoSize: 50 });
    for (let i = 0; i < 50; i++) r.render({ id: i, content: `r ${i}` });
    r.render({ id: 0, content: "r 0" });
    expect(r.sizes().memo).toBe(50);
    r.render({ id: 1, content: "encore une" });
    expect(r.sizes().memo).toBe(1);
    expect(dom(r.render({ id: 2, content: "**fin**" })).querySelector("strong")).not.toBeNull();
  });
});

describe("hostile replies through the reply renderer", () => {
  const settings = { progressiveMarkdown: true, throttle: false, memo: true };
  const renderer = () => createReplyRenderer({ settings: () => settings });

  it.each([
    { label: "streaming", streaming: true },
    { label: "finished", streaming: false },
  ])("shows a text past the size bound as text while $label, and a short one as Markdown", ({ streaming }) => {
    const long = "**x** ".repeat(MAX_MARKDOWN_CHARS / 6 + 1);
    const plain = dom(renderer().render({ id: 1, content: long, streaming }));
    showAllSlices(plain);
    expect([...plain.querySelectorAll("pre.md-plain")].map((pre) => pre.textContent).join("")).toBe(long);
    expect(plain.querySelector("strong")).toBeNull();
    expect(dom(renderer().render({ id: 2, content: "**x**\n\nsuite", streaming })).querySelector("strong")).not.toBeNull();
  });

  it.each([
    [42, "42"],
    [{ a: 1 }, '{"a":1}'],
    [null, ""],
  ])("renders stored content %j as its text", (content, text) => {
    expect(dom(renderer().render({ id: 3, content })).textContent!.trim()).toBe(text);
  });
});

describe("hostile replies while they stream", () => {
  const list = Array.from({ length: 20_000 }, (_, i) => `- item ${i}`).join("\n");
  const pipeless = "a | b\n--- | ---\n" + Array.from({ length: 10_000 }, (_, i) => `${i} | valeur ${i}`).join("\n");
  const inline = "`x` **y** *z* ".repeat(5000);
  const blocks = Array.from({ length: 5000 }, (_, i) => "```\nx = " + i + "\n```").join("\n");
  const fence = "Voici :\n```\n" + Array.from({ length: 20_000 }, (_, i) => `ligne ${i}`).join("\n");
  const longLine = "Début\n```\n" + "abcdefghi ".repeat(20_000);
  const modes = [
    { label: "with progressive Markdown", progressiveMarkdown: true },
    { label: "without progressive Markdown", progressiveMarkdown: false },
  ];
  const streamed = (text: string, progressiveMarkdown: boolean) =>
    dom(createReplyRenderer({ settings: settings({ progressiveMarkdown, throttle: false }) }).render({ id: 1, content: text, streaming: true }));
  const openFrozen = (root: HTMLElement) => [...root.querySelectorAll("pre.prog-frozen")].filter((pre) => !pre.closest("details"));
  const frozenText = (root: HTMLElement) => [...root.querySelectorAll("pre.prog-frozen")].map((pre) => pre.textContent).join("");

  it.each(
    [
      { name: "a 20,000-item list", text: list, last: "- item 19999" },
      { name: "a 10,000-line table without leading pipes", text: pipeless, last: "9999 | valeur 9999" },
      { name: "one line of 15,000 inline marks", text: inline, last: "*z*" },
      { name: "5,000 small code blocks", text: blocks, last: "x = 4999\n```" },
      { name: "an open fence of 20,000 lines", text: fence, last: "ligne 19999" },
      { name: "an open fence of one 200,000-character line", text: longLine, last: "abcdefghi" },
    ].flatMap((row) => modes.map((mode) => ({ ...row, ...mode }))),
  )("$name is drawn with at most the budget's elements and frozen text $label, the rest folded", ({ text, last, progressiveMarkdown }) => {
    const root = streamed(text, progressiveMarkdown);
    expect(root.querySelectorAll("*").length).toBeLessThanOrEqual(STREAM_ELEMENTS);
    const open = openFrozen(root).map((pre) => pre.textContent!);
    expect(open.join("").split("\n").length).toBeLessThanOrEqual(STREAM_FROZEN_LINES + open.length);
    expect(open.join("").length).toBeLessThanOrEqual(STREAM_FROZEN_CHARS);
    const fold = root.querySelectorAll("details.prog-more");
    expect(fold).toHaveLength(1);
    expect(root.lastElementChild).toBe(fold[0]);
    expect(fold[0]!.hasAttribute("open")).toBe(false);
    expect(fold[0]!.querySelector("summary")!.textContent).toBe("afficher la suite");
    expect(frozenText(root).trimEnd().endsWith(last)).toBe(true);
  });

  it("keeps every line of the text: drawn lines, then the frozen rest, then its fold", () => {
    const root = dom(renderStreamingBlocks(list));
    const drawn = [...root.querySelectorAll(".prog-li")].map((li) => li.textContent!.replace(/^• /, "- "));
    expect(drawn.length).toBeGreaterThan(STREAM_ELEMENTS / 2);
    expect(openFrozen(root)).toHaveLength(1);
    expect([...drawn, ...frozenText(root).split("\n")]).toEqual(list.split("\n"));
  });

  it("keeps every line of a long open fence: its head open, the rest folded", () => {
    const root = dom(renderStreamingBlocks(fence));
    expect(root.querySelector("p")!.textContent).toBe("Voici :");
    const [head] = openFrozen(root);
    expect(head!.classList.contains("prog-code")).toBe(true);
    expect(head!.textContent!.split("\n")).toHaveLength(STREAM_FROZEN_LINES + 1);
    expect(frozenText(root)).toBe(fence.slice("Voici :\n".length));
  });

  it.each(modes)("draws a normal short reply as before $label", ({ progressiveMarkdown }) => {
    const text = "## Plan\n- un **point**\n- deux\n\nFin avec `code`.\n```\nx\n```";
    const root = streamed(text, progressiveMarkdown);
    expect(root.querySelector("pre.prog-rest, details")).toBeNull();
    expect(root.querySelector("h2")!.textContent).toBe("Plan");
    expect(root.querySelector("strong")!.textContent).toBe("point");
    expect(root.querySelector("code")!.textContent).toBe("code");
    expect(root.querySelector("pre.prog-code")!.textContent).toBe("```\nx\n```");
    expect(root.textContent).toContain("deux");
  });

  it("draws a text within the budget whole, and one line more frozen", () => {
    const n = STREAM_ELEMENTS - 4;
    const text = Array.from({ length: n }, (_, i) => `ligne ${i}`).join("\n");
    const root = dom(renderStreamingBlocks(text));
    expect(root.querySelectorAll("p")).toHaveLength(n);
    expect(root.querySelector("pre")).toBeNull();
    const over = dom(renderStreamingBlocks(text + "\nune de plus"));
    expect(over.querySelectorAll("p")).toHaveLength(n);
    expect(over.querySelector("pre.prog-rest")!.textContent).toBe("une de plus");
    expect(over.querySelector("details")).toBeNull();
  });

  it("draws a long code block whole while it fits the frozen budget", () => {
    const code = "```\n" + Array.from({ length: STREAM_FROZEN_LINES - 2 }, (_, i) => `l${i}`).join("\n") + "\n```\nFin.";
    const root = dom(renderStreamingBlocks(code));
    expect(root.querySelector("details")).toBeNull();
    expect(root.querySelector("pre.prog-code")!.textContent).toBe(code.slice(0, -"\nFin.".length));
    expect(root.querySelector("p")!.textContent).toBe("Fin.");
  });
});

describe("a long reply streamed with progressive Markdown", () => {
  // Paragraphs past the in-page size, so each stable block goes to the worker.
  const paragraph = (i: number) => `Paragraphe **${i}** : ` + "du texte ordinaire ".repeat(70);
  const reply = Array.from({ length: 12 }, (_, i) => paragraph(i)).join("\n\n") + "\n\n- fin de la **liste**";
  const settle = () => new Promise((done) => setTimeout(done, 0));

  it("sends each stable block to the worker once, cutting the head only on the new text, and formats the whole reply at the end", async () => {
    workers.sent.length = 0;
    const r = createReplyRenderer({ settings: settings({ progressiveMarkdown: true, throttle: false }) });
    // The worker answers only every few chunks, as a busy one does.
    for (let end = 400, n = 0; end < reply.length; end += 400, n++) {
      r.render({ id: 7, content: reply.slice(0, end), streaming: true });
      if (n % 4 === 3) await settle();
    }
    let html = r.render({ id: 7, content: reply });
    for (let i = 0; i < 20 && workers.sent.length && !html.includes("<li>"); i++) {
      await settle();
      html = r.render({ id: 7, content: reply });
    }
    const blocks = reply.split("\n\n");
    // Every block once: the worker got the reply's characters once, nothing more.
    expect(new Set(workers.sent).size).toBe(workers.sent.length);
    expect(workers.sent.join("").length).toBeLessThanOrEqual(reply.length);
    // The last paragraph and the list after it are one block: a list item continues what is before it.
    expect(workers.sent.map((t) => t.trimEnd())).toEqual([...blocks.slice(0, 11), blocks.slice(11).join("\n\n")].map((t) => t.trimEnd()));
    const root = dom(html);
    expect([...root.querySelectorAll("p > strong")].map((s) => s.textContent)).toEqual(blocks.slice(0, 12).map((_, i) => String(i)));
    expect(root.querySelector("li strong")!.textContent).toBe("liste");
  });

  it("keeps each piece of the drawn head as the reply grows and finishes: only the tail is drawn again", async () => {
    const r = createReplyRenderer({ settings: settings({ progressiveMarkdown: true, throttle: false }) });
    const drawn = new Map<string, string>();
    const redrawn: string[] = [];
    const draw = async (content: string, streaming: boolean) => {
      let pieces = r.pieces({ id: 9, content, streaming });
      // While a block renders in the worker, what shows stands in for it.
      for (let i = 0; i < 20 && pieces.some((p) => p.key === "whole" || p.html.includes("md-plain-note")); i++) {
        await settle();
        pieces = r.pieces({ id: 9, content, streaming });
      }
      for (const { key, html } of pieces) {
        if (drawn.has(key) && drawn.get(key) !== html) redrawn.push(key);
        drawn.set(key, html);
      }
      return pieces;
    };
    for (let end = 2000; end < reply.length; end += 2000) await draw(reply.slice(0, end), true);
    const final = await draw(reply, false);
    expect(redrawn.every((key) => key === "tail")).toBe(true);
    // The head's pieces drawn while streaming, in order, then the tail.
    expect(final.map((p) => p.key)).toEqual([...Array.from({ length: final.length - 1 }, (_, i) => `h${i}`), "tail"]);
    expect(final.length).toBeGreaterThan(5);
    expect(dom(final.map((p) => p.html).join("")).querySelector("li strong")!.textContent).toBe("liste");
  });

  it("past the size formatted, gives the same piece while the text grows, its fold opening on the text as it then stands", () => {
    const r = createReplyRenderer({ settings: settings({ progressiveMarkdown: true, throttle: false }) });
    const long = (n: number) => "mot ".repeat(n);
    const at = (n: number) => r.pieces({ id: 10, content: long(n), streaming: true });
    const first = at(MAX_MARKDOWN_CHARS / 4 + 1);
    expect(at(MAX_MARKDOWN_CHARS / 2)).toEqual(first);
    const root = dom(first[0]!.html);
    showAllSlices(root);
    expect([...root.querySelectorAll("pre.md-plain")].map((pre) => pre.textContent).join("")).toBe(long(MAX_MARKDOWN_CHARS / 2));
  });

  it("shows the streamed head's text while its blocks render, never nothing", () => {
    const r = createReplyRenderer({ settings: settings({ progressiveMarkdown: true, throttle: false }) });
    const text = paragraph(0) + "\n\n" + paragraph(1) + "\n\nsuite";
    const root = dom(r.render({ id: 8, content: text, streaming: true }));
    expect(root.textContent).toContain("du texte ordinaire");
    expect(root.textContent).toContain("suite");
  });
});
