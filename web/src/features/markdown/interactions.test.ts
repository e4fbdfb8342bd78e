// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { installCodeCopy, installPathClicks, resolveClickedPath, type PathClickActions } from "./interactions";
import { elementCopyHtml, readClipboardText, writeClipboardHtml, writeClipboardText } from "./clipboard";
import { renderMarkdown } from "./render";

let shell: FakeShell;
let root: HTMLElement;
beforeEach(() => {
  root = document.createElement("div");
  document.body.append(root);
});
afterEach(() => {
  shell?.uninstall();
  root.remove();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("clipboard", () => {
  it("writes through the shell's clipboard service with the window label when given", async () => {
    shell = installFakeShell({ "plugin:clipboard-manager|write_text": () => null, "plugin:clipboard-manager|read_text": () => "lu" });
    await writeClipboardText("a");
    await writeClipboardText("b", { label: "conv-2" });
    expect(shell.callsOf("plugin:clipboard-manager|write_text").map((c) => c.args)).toEqual([{ text: "a" }, { text: "b", label: "conv-2" }]);
    expect(await readClipboardText()).toBe("lu");
  });

  it("copies an element without its buttons, labels and data- attributes", () => {
    root.innerHTML = `<p data-id="7">Voir <code data-x="1">a &amp; b</code></p><button class="code-copy-btn">Copier</button><span class="code-lang-label">bash</span><div class="message-meta-footer">12:00</div><span class="char-fade">…</span>`;
    expect(elementCopyHtml(root)).toBe("<p>Voir <code>a &amp; b</code></p>");
    expect(root.querySelector(".code-copy-btn")).not.toBeNull();
  });

  it("writes rich items where the page may, else the plain text, and fails without any clipboard", async () => {
    const written: ClipboardItem[][] = [];
    const setClipboard = (value: object) => Object.defineProperty(navigator, "clipboard", { value, configurable: true });
    setClipboard({ write: async (items: ClipboardItem[]) => void written.push(items) });
    vi.stubGlobal("ClipboardItem", class { constructor(readonly items: Record<string, Blob>) {} });
    expect(await writeClipboardHtml("<code>x</code>", "x")).toBe("rich");
    expect(Object.keys((written[0]![0] as unknown as { items: object }).items)).toEqual(["text/html", "text/plain"]);
    setClipboard({});
    shell = installFakeShell({ "plugin:clipboard-manager|write_text": () => null });
    expect(await writeClipboardHtml("<code>x</code>", "x")).toBe("plain");
    expect(shell.callsOf("plugin:clipboard-manager|write_text")[0]!.args).toEqual({ text: "x" });
    shell.uninstall();
    shell = installFakeShell({});
    await expect(writeClipboardHtml("<code>x</code>", "x")).rejects.toThrow("clipboard unavailable");
    delete (navigator as { clipboard?: unknown }).clipboard;
    vi.unstubAllGlobals();
  });
});

describe("code copy buttons", () => {
  it("copies the decoded code, shows Copié, then restores the label", async () => {
    vi.useFakeTimers();
    shell = installFakeShell({ "plugin:clipboard-manager|write_text": () => null });
    const code = "echo \"100%\" && ls ~/é";
    root.innerHTML = renderMarkdown("```bash\n" + code + "\n```");
    const remove = installCodeCopy(root);
    const button = root.querySelector<HTMLButtonElement>(".code-copy-btn")!;
    button.click();
    await vi.waitFor(() => expect(button.textContent).toBe("Copié"));
    expect(shell.callsOf("plugin:clipboard-manager|write_text")[0]!.args).toEqual({ text: code });
    expect(button.classList.contains("copied")).toBe(true);
    vi.advanceTimersByTime(1200);
    expect(button.textContent).toBe("Copier");
    expect(button.classList.contains("copied")).toBe(false);
    remove();
    button.click();
    expect(shell.callsOf("plugin:clipboard-manager|write_text")).toHaveLength(1);
  });

  it("logs a failed copy and leaves the button as it was", async () => {
    shell = installFakeShell({ "plugin:clipboard-manager|write_text": () => Promise.reject("refusé") });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    root.innerHTML = renderMarkdown("```\nx\n```");
    installCodeCopy(root);
    const button = root.querySelector<HTMLButtonElement>(".code-copy-btn")!;
    button.click();
    await vi.waitFor(() => expect(warn).toHaveBeenCalledWith("[markdown] copy failed:", "refusé"));
    expect(button.textContent).toBe("Copier");
  });
});

describe("file paths in replies", () => {
  it.each([
    ["/etc/hosts", "/p/proj/", "/etc/hosts"],
    ["~/notes/a.md", "", "/home/u/notes/a.md"],
    ["src/a.ts", "/p/proj/", "/p/proj/src/a.ts"],
    ["src/a.ts", "", null],
  ])("%s with project %j resolves to %j", (path, project, expected) => {
    expect(resolveClickedPath(path, project, "/home/u/")).toBe(expected);
  });

  it("leaves a home path unresolved when the home folder is unknown", () => {
    expect(resolveClickedPath("~/a.md", "/p", null)).toBeNull();
  });

  /** Clicks recorded: each path handed to the opener, the home folder fixed. */
  function clicks() {
    const opened: string[] = [];
    const actions: PathClickActions = { home: async () => "/home/u" };
    return { opened, actions, open: async (p: string) => void opened.push(p) };
  }

  it("opens a single left click on a path, consumes it, and ignores double clicks", async () => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    const fs = clicks();
    root.innerHTML = renderMarkdown("Voir `src/main.ts`.");
    const outer = vi.fn();
    document.body.addEventListener("click", outer);
    installPathClicks(root, () => "/p/proj", fs.open, fs.actions);
    const code = root.querySelector<HTMLElement>(".path-inline")!;
    code.dispatchEvent(new MouseEvent("click", { bubbles: true, button: 0, detail: 1 }));
    code.dispatchEvent(new MouseEvent("click", { bubbles: true, button: 0, detail: 2 }));
    code.dispatchEvent(new MouseEvent("click", { bubbles: true, button: 1, detail: 1 }));
    await vi.waitFor(() => expect(fs.opened).toEqual(["/p/proj/src/main.ts"]));
    expect(outer).toHaveBeenCalledTimes(2);
    document.body.removeEventListener("click", outer);
  });

  it("hands launchers and plain files alike to the desktop's opener, which holds the runnable rule", async () => {
    shell = installFakeShell({ "plugin:opener|open_path": () => null });
    vi.spyOn(console, "info").mockImplementation(() => {});
    root.innerHTML = renderMarkdown("`/p/go.sh` `~/Bureau/app.desktop` `~/a.md` `/etc/shadow`");
    installPathClicks(root, () => "/p", undefined, clicks().actions);
    for (const code of root.querySelectorAll<HTMLElement>(".path-inline")) code.click();
    await vi.waitFor(() => expect(shell.callsOf("plugin:opener|open_path")).toHaveLength(4));
    expect(shell.callsOf("plugin:opener|open_path").map((c) => (c.args as { path: string }).path).sort()).toEqual(["/etc/shadow", "/home/u/Bureau/app.desktop", "/home/u/a.md", "/p/go.sh"]);
    expect(shell.callsOf("plugin:opener|reveal_item_in_dir")).toEqual([]);
  });

  it("ignores a relative path without an open project, and logs a failed open", async () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    root.innerHTML = renderMarkdown("`doc/a.md` et `/tmp/x`");
    const fs = clicks();
    const open = vi.fn(() => Promise.reject("Not allowed to open path /tmp/x"));
    installPathClicks(root, () => "", open, fs.actions);
    const [relative, absolute] = root.querySelectorAll<HTMLElement>(".path-inline");
    relative!.click();
    await vi.waitFor(() => expect(info).toHaveBeenCalledWith("[path-click] chemin relatif ignoré (aucun projet ouvert) :", "doc/a.md"));
    expect(open).not.toHaveBeenCalled();
    absolute!.click();
    await vi.waitFor(() => expect(warn).toHaveBeenCalledWith("[path-click] failed:", "/tmp/x", "Not allowed to open path /tmp/x"));
  });
});
