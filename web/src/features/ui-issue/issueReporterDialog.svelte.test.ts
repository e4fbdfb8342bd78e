// @vitest-environment jsdom
// The comment counter of "Signaler un bug" at its bound: Unicode characters of the comment as
// typed, the send button and the refusal text following it.
import { afterEach, describe, expect, it, vi } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import { installFakeShell } from "$lib/testing/fakeShell";
import { commentCounter } from "./issueReport";
import IssueReporterDialog from "./IssueReporterDialog.svelte";

describe("the comment counter", () => {
  it.each([
    ["4000 characters, blanks included", `  ${"a".repeat(3996)}\n\t`, "4000 / 4000", false],
    ["4000 letters and the blanks around them", `  ${"a".repeat(4000)}\n\t`, "4004 / 4000 — trop long", true],
    ["4001 letters", "a".repeat(4001), "4001 / 4000 — trop long", true],
    // 8000 UTF-16 units, 4000 characters.
    ["4000 emoji", "😀".repeat(4000), "4000 / 4000", false],
    ["4001 emoji", "😀".repeat(4001), "4001 / 4000 — trop long", true],
    ["blanks only", " \n ", "3 / 4000", false],
  ])("%s", (_, comment, text, tooLong) => expect(commentCounter(comment)).toMatchObject({ text, tooLong }));
});

describe("the dialog at the comment's bound", () => {
  let app: ReturnType<typeof mount> | undefined;
  afterEach(() => {
    if (app) unmount(app);
    app = undefined;
    document.body.innerHTML = "";
    vi.restoreAllMocks();
  });

  const open = (comment: string) => {
    installFakeShell({});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    const onClose = vi.fn();
    const values = { comment, attachConversation: false, directSubmit: false, markdown: null, dictationDiagnostic: null };
    app = mount(IssueReporterDialog, { target: document.body, props: { values, ports: {} as never, messageCount: 0, onClose } });
    flushSync();
    const send = [...document.querySelectorAll("button")].find((b) => b.textContent?.includes("Envoyer"))!;
    return { counter: document.querySelector(".counter")!.textContent, send, onClose };
  };

  it("sends a comment of 4000 emoji", () => {
    const { counter, send } = open("😀".repeat(4000));
    expect(counter).toBe("4000 / 4000");
    expect(send.disabled).toBe(false);
  });

  it("refuses one character more", () => {
    const { counter, send, onClose } = open("😀".repeat(4001));
    expect(counter).toBe("4001 / 4000 — trop long");
    expect(send.disabled).toBe(true);
    document.querySelector("textarea")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", ctrlKey: true, bubbles: true }));
    flushSync();
    expect(onClose).not.toHaveBeenCalled();
  });
});
