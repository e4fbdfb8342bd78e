// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mkdirSync, mkdtempSync, readdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  DETECT_MAX_CANDIDATES,
  acceptOpenProjectPick,
  detectOpenProjectCandidates,
  filterOpenProjectsByQuery,
  mergeOpenProjectCandidates,
  openOpenProjectPicker,
  openProjectByPathAndWait,
  resetOpenProjectDetection,
  type DetectDeps,
  type OpenProjectCandidate,
  type PickerDeps,
  type PickerStore,
} from "./composerPickers";
import { parentOfPath } from "$features/projects";

vi.mock("$lib/bridge", () => ({ invoke: vi.fn(), homeDir: vi.fn(async () => "/nowhere") }));

/** A folder listing of the real disk, counted, as the shell's file service gives it. */
function diskDeps(home: string, over: Partial<DetectDeps> = {}): DetectDeps & { reads: string[] } {
  const reads: string[] = [];
  return {
    reads,
    readDir: async (path) => {
      reads.push(path);
      return readdirSync(path, { withFileTypes: true }).map((e) => ({ name: e.name, isDirectory: e.isDirectory(), isSymlink: e.isSymbolicLink() }));
    },
    home: async () => home,
    recentPaths: () => [],
    currentProject: () => "",
    siblingsFirst: () => false,
    now: () => 1_000,
    ...over,
  };
}

const tree = (root: string, files: string[]) => {
  for (const f of files) {
    mkdirSync(join(root, f, ".."), { recursive: true });
    if (f.endsWith("/")) mkdirSync(join(root, f), { recursive: true });
    else writeFileSync(join(root, f), "");
  }
};

describe("project folder detection over a real folder tree", () => {
  let home: string;
  beforeEach(() => {
    home = mkdtempSync(join(tmpdir(), "zv-detect-"));
    resetOpenProjectDetection();
  });
  afterEach(() => rmSync(home, { recursive: true, force: true }));

  it("proposes folders with a marker within depth 2, never excluded, hidden or linked ones", async () => {
    tree(home, [
      "Documents/devis/package.json",
      "Documents/notes/doc/",
      "Documents/profond/a/b/package.json",
      "app/.git/",
      "app/node_modules/lib/package.json",
      "node_modules/x/package.json",
      ".cache/p/package.json",
      "dist/package.json",
      "sans-marque/readme.txt",
    ]);
    const outside = mkdtempSync(join(tmpdir(), "zv-outside-"));
    tree(outside, ["loin/package.json"]);
    symlinkSync(outside, join(home, "lien"));
    try {
      const found = (await detectOpenProjectCandidates(diskDeps(home))).map((c) => c.path).sort();
      // Documents is a root of its own, so its children are at depth 1 there.
      expect(found).toEqual([join(home, "Documents/devis"), join(home, "Documents/notes"), join(home, "app")].sort());
      expect(found.every((p) => !p.includes("node_modules") && !p.includes("dist"))).toBe(true);
    } finally {
      rmSync(outside, { recursive: true, force: true });
    }
  });

  it("stops at 40 candidates and at 180 folders read", async () => {
    tree(home, Array.from({ length: 60 }, (_, i) => `p${String(i).padStart(2, "0")}/package.json`));
    expect(await detectOpenProjectCandidates(diskDeps(home))).toHaveLength(DETECT_MAX_CANDIDATES);
    resetOpenProjectDetection();
    const wide = mkdtempSync(join(tmpdir(), "zv-wide-"));
    try {
      tree(wide, Array.from({ length: 250 }, (_, i) => `d${i}/`));
      const deps = diskDeps(wide);
      await detectOpenProjectCandidates(deps);
      expect(deps.reads.length).toBe(180);
    } finally {
      rmSync(wide, { recursive: true, force: true });
    }
  });

  it("reads the disk once for two detections within 60 s, again after or when the switch changes", async () => {
    tree(home, ["a/package.json"]);
    let now = 1_000;
    let siblings = false;
    const deps = diskDeps(home, { now: () => now, siblingsFirst: () => siblings });
    await detectOpenProjectCandidates(deps);
    const first = deps.reads.length;
    now += 59_000;
    await detectOpenProjectCandidates(deps);
    expect(deps.reads.length).toBe(first);
    siblings = true;
    await detectOpenProjectCandidates(deps);
    expect(deps.reads.length).toBeGreaterThan(first);
    const second = deps.reads.length;
    now += 61_000;
    await detectOpenProjectCandidates(deps);
    expect(deps.reads.length).toBeGreaterThan(second);
  });

  it("proposes the siblings of the recent projects first, worktree suffix cut, when the switch is on", async () => {
    tree(home, ["travail/alpha/.claude/worktrees/w1/", "travail/beta/", "travail/.secret/", "travail/gamma/x.txt"]);
    const recent = join(home, "travail/alpha/.claude/worktrees/w1");
    const found = await detectOpenProjectCandidates(diskDeps(home, { siblingsFirst: () => true, recentPaths: () => [recent] }));
    expect(found.slice(0, 3).map((c) => c.label)).toEqual(["alpha", "beta", "gamma"]);
    expect(found.some((c) => c.label === ".secret")).toBe(false);
  });

  it("answers an empty list when the home cannot be read", async () => {
    expect(await detectOpenProjectCandidates(diskDeps(home, { home: async () => Promise.reject(new Error("non")) }))).toEqual([]);
  });
});

const cand = (path: string, source: OpenProjectCandidate["source"]): OpenProjectCandidate => ({ path, label: path.split("/").at(-1)!, subtitle: path, source });

describe("candidates, filtering and opening", () => {
  it("merges recent and detected candidates, the first occurrence kept, case ignored", () => {
    const merged = mergeOpenProjectCandidates([cand("/h/Proj", "recent")], [cand("/h/proj", "detected"), cand("/h/autre", "detected")]);
    expect(merged.map((c) => [c.path, c.source])).toEqual([
      ["/h/Proj", "recent"],
      ["/h/autre", "detected"],
    ]);
  });

  it.each([
    ["C:", "C:/"],
    ["C:/Work", "C:/"],
    ["/home/u/p", "/home/u"],
    ["/home", "/"],
    ["relatif", "relatif"],
  ])("the parent of %s is %s", (path, parent) => {
    expect(parentOfPath(path)).toBe(parent);
  });

  it("shows the pick entry and at most 12 candidates for an empty query, and the drive root for C:", () => {
    const many = Array.from({ length: 20 }, (_, i) => cand(`/h/p${i}`, "detected"));
    const empty = filterOpenProjectsByQuery(many, "");
    expect(empty).toHaveLength(13);
    expect(empty[0]!.label).toBe("Choisir un dossier…");
    expect(filterOpenProjectsByQuery([cand("C:/", "detected"), ...many], "C:").map((c) => c.path)).toContain("C:/");
  });

  function pickerDeps(over: Partial<PickerDeps> = {}) {
    const store: PickerStore = {
      inputText: "/open",
      availableModels: [],
      selectedModel: "",
      codexEnabled: false,
      modelPickerOpen: false,
      modelPickerSuggestions: [],
      modelPickerIndex: 0,
      modelPickerQuery: "",
      openProjectPickerOpen: false,
      openProjectPickerSuggestions: [],
      openProjectPickerIndex: 0,
      openProjectPickerQuery: "",
      slashSuggestions: [{}],
    };
    const events: Array<[string, unknown]> = [];
    const notices: string[] = [];
    const field = { style: { height: "80px" }, focus: vi.fn() } as unknown as HTMLTextAreaElement;
    let text = "/open";
    const deps: PickerDeps = {
      store,
      replay: null,
      tabId: () => "tab-1",
      setField: (t) => (text = t),
      dispatch: (e, d) => events.push([e, d]),
      notice: (t) => notices.push(t),
      field: () => field,
      ...over,
    };
    return { deps, store, events, notices, field, text: () => text };
  }

  it("opens on what is known, then adds the detected folders when the detection answers", async () => {
    let answer!: (c: OpenProjectCandidate[]) => void;
    const { deps, store } = pickerDeps({ detect: () => new Promise((r) => (answer = r)) });
    const opening = openOpenProjectPicker(deps, " dev ");
    expect(store.openProjectPickerOpen).toBe(true);
    expect(store.slashSuggestions).toEqual([]);
    expect(store.openProjectPickerQuery).toBe("dev");
    answer([cand("/h/devis", "detected")]);
    await opening;
    expect((store.openProjectPickerSuggestions as OpenProjectCandidate[]).map((c) => c.path)).toEqual(["/h/devis"]);
  });

  it("accepting a folder opens it in the tab, says so, empties and shrinks the field", () => {
    const { deps, store, events, notices, field, text } = pickerDeps();
    store.openProjectPickerOpen = true;
    acceptOpenProjectPick(deps, cand("/h/devis", "detected"));
    expect(events).toEqual([["zentrova:open-project-path", { path: "/h/devis", tabId: "tab-1" }]]);
    expect(notices).toEqual(["Projet ouvert : **devis** (`/h/devis`)"]);
    expect(text()).toBe("");
    expect(field.style.height).toBe("30px");
    expect(field.focus).toHaveBeenCalled();
    expect(store.openProjectPickerOpen).toBe(false);
  });

  it("accepting the pick entry asks for the folder dialog", () => {
    const { deps, events, notices } = pickerDeps();
    acceptOpenProjectPick(deps, { path: "", label: "Choisir un dossier…", subtitle: "", source: "detected" });
    expect(events).toEqual([["zentrova:open-project", { dialog: true }]]);
    expect(notices).toEqual([]);
  });

  it("waits for the tab's project, on its event or after 45 s", async () => {
    vi.useFakeTimers();
    try {
      let project = "";
      const dispatched: unknown[] = [];
      const opened = openProjectByPathAndWait({ tabId: () => "t", currentProject: () => project, dispatch: (_e, d) => dispatched.push(d) }, "/h/devis/");
      expect(dispatched).toEqual([{ path: "/h/devis", tabId: "t" }]);
      let settled = false;
      void opened.then(() => (settled = true));
      await vi.advanceTimersByTimeAsync(1_000);
      expect(settled).toBe(false);
      project = "/h/devis";
      window.dispatchEvent(new CustomEvent("zentrova:project-opened", { detail: { path: "/h/devis", tabId: "t" } }));
      await vi.advanceTimersByTimeAsync(0);
      expect(settled).toBe(true);

      let late = false;
      void openProjectByPathAndWait({ tabId: () => "t", currentProject: () => "", dispatch: () => {} }, "/ailleurs").then(() => (late = true));
      await vi.advanceTimersByTimeAsync(44_999);
      expect(late).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(late).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});
