// @vitest-environment jsdom
// Replies past the in-page size never format on the page's thread: with the render worker
// refused, not started, or stuck on one text, they show as their text, and the others go on.
import { afterEach, describe, expect, it, vi } from "vitest";
import { installInProcessWorker, type WorkerMode } from "./testing/inProcessWorker";
import { RENDER_DEADLINE_MS } from "./limits";

const formatted = (i: number) => `## Titre ${i}\n\n` + `Un paragraphe **gras** et *penché*, numéro ${i}. `.repeat(40);
const dom = (html: string | null) => {
  const root = document.createElement("div");
  root.innerHTML = html ?? "";
  return root;
};
const note = (root: Element) => root.querySelector(".md-plain-note")?.textContent ?? "";
const shown = (root: Element) => [...root.querySelectorAll("pre.md-plain")].map((pre) => pre.textContent).join("");

async function freshRenderer(mode: WorkerMode) {
  vi.resetModules();
  const workers = installInProcessWorker(mode);
  const render = await import("./render");
  return { workers, render };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("replies without a working render worker", () => {
  it.each<{ mode: WorkerMode; wait: number }>([
    { mode: "refuse", wait: 0 },
    { mode: "hang", wait: 1000 },
  ])("a worker that is $mode shows a long reply as its text, folded, with the note, and formats nothing on the page", async ({ mode, wait }) => {
    vi.useFakeTimers();
    const { workers, render } = await freshRenderer(mode);
    const text = formatted(1);
    const settled = vi.fn();
    render.renderReply(text, settled);
    vi.advanceTimersByTime(wait);
    const html = render.renderReply(text, settled) ?? render.waitingReply(text);
    const root = dom(html);
    expect(note(root)).toContain("Mise en forme désactivée");
    expect(root.querySelector("details.md-folded")).not.toBeNull();
    expect(shown(root)).toBe(text);
    expect(root.querySelector("strong, h2")).toBeNull();
    expect(workers.sent).toEqual([]);
    // The twin: a short reply still formats at once, on the page.
    expect(dom(render.renderReply("Un **gras**.", settled)).querySelector("strong")).not.toBeNull();
  });

  it("formats the replies once a worker slow to start is there", async () => {
    vi.useFakeTimers();
    const { render } = await freshRenderer("ok");
    const text = formatted(2);
    const settled = vi.fn();
    expect(render.renderReply(text, settled)).toBeNull();
    // Waiting, the reply shows its text: never nothing.
    expect(shown(dom(render.waitingReply(text)))).toBe(text);
    await vi.runAllTimersAsync();
    expect(settled).toHaveBeenCalled();
    expect(dom(render.renderReply(text, settled)).querySelector("h2")!.textContent).toBe("Titre 2");
  });
});

describe("replies past the render deadline", () => {
  it("shows the stuck reply as text, never sends it again, and renders the others meanwhile", async () => {
    vi.useFakeTimers();
    const { workers, render } = await freshRenderer("ok");
    const stuck = formatted(3);
    workers.stuck.add(stuck);
    const settled = vi.fn();
    await vi.advanceTimersByTimeAsync(0);
    render.renderReply(stuck, settled);
    const others = [4, 5, 6].map(formatted);
    for (const text of others) render.renderReply(text, settled);
    // Before the stuck one's deadline, the others have rendered on the second worker.
    await vi.advanceTimersByTimeAsync(RENDER_DEADLINE_MS / 2);
    for (const text of others) expect(dom(render.renderReply(text, settled)).querySelector("strong")).not.toBeNull();
    await vi.advanceTimersByTimeAsync(RENDER_DEADLINE_MS);
    const late = dom(render.renderReply(stuck, settled));
    expect(note(late)).toContain("trop longue");
    expect(shown(late)).toBe(stuck);
    expect(workers.sent.filter((t) => t === stuck)).toHaveLength(1);
    // Its worker was replaced; asking again for the same text does not send it again.
    for (let i = 0; i < 3; i++) render.renderReply(stuck, settled);
    await vi.advanceTimersByTimeAsync(RENDER_DEADLINE_MS * 2);
    expect(workers.sent.filter((t) => t === stuck)).toHaveLength(1);
  });

  it("renders the reply asked for last first", async () => {
    vi.useFakeTimers();
    const { workers, render } = await freshRenderer("ok");
    const settled = vi.fn();
    const texts = [7, 8, 9, 10, 11].map(formatted);
    for (const text of texts) render.renderReply(text, settled);
    await vi.advanceTimersByTimeAsync(RENDER_DEADLINE_MS * 4);
    // Two workers take the last two asked for; the rest follow newest first.
    expect(workers.sent).toEqual([texts[4], texts[3], texts[2], texts[1], texts[0]]);
  });
});

describe("what the worker's render keeps", () => {
  it("a long reply's task boxes, disabled, and the text after a raw <title>, as a short one on the page", async () => {
    vi.useFakeTimers();
    const { workers, render } = await freshRenderer("ok");
    const reply = (long: boolean) => `- [x] fait\n- [ ] à faire\n\nLe <title>titre</title> puis la **suite**.${long ? "\n\n" + formatted(12) : ""}`;
    const settled = vi.fn();
    expect(render.renderReply(reply(true), settled)).toBeNull();
    await vi.runAllTimersAsync();
    expect(workers.sent).toEqual([reply(true)]);
    for (const root of [dom(render.renderReply(reply(true), settled)), dom(render.renderReply(reply(false), settled))]) {
      expect([...root.querySelectorAll("li > input")].map((box) => [box.getAttribute("type"), box.hasAttribute("disabled"), box.hasAttribute("checked")])).toEqual([
        ["checkbox", true, true],
        ["checkbox", true, false],
      ]);
      expect(root.querySelector("p")!.textContent).toBe("Le <title>titre</title> puis la suite.");
      expect(root.querySelector("title")).toBeNull();
    }
  });
});

describe("Markdown the page shows besides replies (cards, questions, documents)", () => {
  async function freshPageRenderer(mode: WorkerMode) {
    vi.resetModules();
    const workers = installInProcessWorker(mode);
    const page = await import("./renderer.svelte");
    await page.loadMarkdownRenderer();
    return { workers, page };
  }

  it("past the in-page size renders in the worker, showing its text with the note meanwhile", async () => {
    const { workers, page } = await freshPageRenderer("ok");
    const text = formatted(13);
    const waiting = dom(page.renderMarkdown(text));
    expect(note(waiting)).toContain("Mise en forme en cours");
    expect(shown(waiting)).toBe(text);
    await expect.poll(() => dom(page.renderMarkdown(text)).querySelector("h2")?.textContent).toBe("Titre 13");
    expect(workers.sent).toEqual([text]);
    // A short text formats at once, on the page.
    expect(dom(page.renderMarkdown("Un **gras**.")).querySelector("strong")).not.toBeNull();
  });

  it("without a worker shows a long text as it is, with the note, and never formats it on the page", async () => {
    const { page } = await freshPageRenderer("refuse");
    const text = formatted(14);
    const root = dom(page.renderMarkdown(text));
    expect(note(root)).toContain("Mise en forme désactivée");
    expect(shown(root)).toBe(text);
    expect(root.querySelector("h2, strong")).toBeNull();
    expect(dom(page.renderMarkdown("Un **gras**.")).querySelector("strong")).not.toBeNull();
  });
});
