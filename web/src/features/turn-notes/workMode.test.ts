// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { flushSync, mount, unmount } from "svelte";

const invoke = vi.fn(async (..._args: unknown[]) => null);
vi.mock("$lib/bridge", () => ({ invoke: (...args: unknown[]) => invoke(...args) }));

const { setWorkMode, toggleWorkMode, workModeOf, WORK_COPY_KEY } = await import("./workMode");
const { toolLayout } = await import("./turnNotes");
const { default: SentFilesStrip } = await import("./SentFilesStrip.svelte");

beforeEach(() => {
  localStorage.clear();
  invoke.mockClear();
  document.body.innerHTML = "";
});

describe("office work mode", () => {
  it("swaps a recorded mode and leaves a path without one alone", () => {
    setWorkMode("C:\\docs\\Budget.xlsx", "original");
    expect(toggleWorkMode("C:/docs/Budget.xlsx/")).toBe("copie");
    expect(JSON.parse(localStorage.getItem(WORK_COPY_KEY)!).modes).toEqual({ "C:/docs/Budget.xlsx": "copie" });
    expect(toggleWorkMode("/x/other.xlsx")).toBeNull();
    expect(workModeOf("/x/other.xlsx")).toBeNull();
  });

  it("uses the cargo layout only in a side-by-side panel", () => {
    expect(toolLayout("t1", { active: true, panelTabIds: ["t1"] })).toBe("cargo");
    expect(toolLayout("t1", { active: true, panelTabIds: ["t2"] })).toBe("table");
    expect(toolLayout("t1", null)).toBe("table");
  });
});

describe("sent-file chips", () => {
  const note = (attachments: unknown[]) => ({ id: 1, type: "system", content: "📎", receivedAt: 0, attachments });

  it("opens, reveals and toggles the files of the notes before a user message", () => {
    setWorkMode("/p/Report.XLSX", "copie");
    const messages = [
      note([{ name: "Report.XLSX", path: "/p/Report.XLSX", meta: "3 feuilles" }, { name: "perdu.txt", meta: "introuvable", state: "error" }]),
      { id: 2, type: "user", content: "voici", receivedAt: 0 },
    ];
    const target = document.body.appendChild(document.createElement("div"));
    const app = mount(SentFilesStrip, { target, props: { messages: messages as any, i: 1 } });
    flushSync();
    const chips = target.querySelectorAll(".sent-file");
    expect(chips).toHaveLength(2);
    expect(chips[0]!.querySelector(".icon")!.textContent).toBe("▦");
    expect(chips[1]!.classList.contains("error")).toBe(true);
    expect(chips[1]!.querySelector<HTMLButtonElement>(".sent-file-open")!.disabled).toBe(true);
    expect(chips[1]!.querySelector(".sent-file-reveal")).toBeNull();

    chips[0]!.querySelector<HTMLButtonElement>(".sent-file-open")!.click();
    chips[0]!.querySelector<HTMLButtonElement>(".sent-file-reveal")!.click();
    expect(invoke.mock.calls).toEqual([
      ["plugin:opener|open_path", { path: "/p/Report.XLSX" }],
      ["plugin:opener|reveal_item_in_dir", { path: "/p/Report.XLSX" }],
    ]);
    const toggle = chips[0]!.querySelector<HTMLButtonElement>(".work-mode")!;
    expect(toggle.textContent).toBe("· copie");
    expect(toggle.title).toContain("Clic : l'original");
    toggle.click();
    flushSync();
    expect(toggle.textContent).toBe("· original");
    expect(workModeOf("/p/Report.XLSX")).toBe("original");
    unmount(app);
  });
});
