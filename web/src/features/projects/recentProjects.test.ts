// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryStorage } from "$lib/testing/fakeShell";
import { normalizeProjectPath, sameProjectPath } from "./projectPath";
import {
  getDefaultProject,
  readRecentProjects,
  recentProjectsByOpenCount,
  recordProjectOpened,
  removeRecentProject,
  setDefaultProject,
  RECENT_PROJECTS_KEY,
} from "./recentProjects";

describe("project path normal form", () => {
  it.each([
    ["C:\\Work\\Proj\\", "C:/Work/Proj"],
    ["/home/u/p//", "/home/u/p"],
    ["/home/u/p", "/home/u/p"],
  ])("%s is %s", (path, normal) => expect(normalizeProjectPath(path)).toBe(normal));

  it.each([
    ["C:/Work/Proj", "C:\\Work\\Proj\\", true],
    ["/a", "/b", false],
    ["", "", false],
    ["", "/", false],
  ])("same(%s, %s) is %s", (a, b, same) => expect(sameProjectPath(a, b)).toBe(same));
});

describe("recent and default projects", () => {
  let storage: MemoryStorage;
  let changes: number;
  const onChange = () => (changes += 1);
  beforeEach(() => {
    storage = new MemoryStorage();
    changes = 0;
    vi.stubGlobal("localStorage", storage);
    window.addEventListener("zentrova:recent-projects-changed", onChange);
  });
  afterEach(() => {
    window.removeEventListener("zentrova:recent-projects-changed", onChange);
    vi.unstubAllGlobals();
  });

  it("reopening moves the project to the front with one more open", () => {
    recordProjectOpened("/a", 1);
    recordProjectOpened("/b", 2);
    recordProjectOpened("/a", 3);
    expect(readRecentProjects()).toEqual([
      { path: "/a", lastOpened: 3, openCount: 2 },
      { path: "/b", lastOpened: 2, openCount: 1 },
    ]);
  });

  it("keeps ten projects: an eleventh drops the oldest", () => {
    for (let i = 1; i <= 11; i++) recordProjectOpened(`/p${i}`, i);
    const paths = readRecentProjects().map((p) => p.path);
    expect(paths).toHaveLength(10);
    expect(paths[0]).toBe("/p11");
    expect(paths).not.toContain("/p1");
  });

  it("an entry without a count counts as one", () => {
    storage.setItem(RECENT_PROJECTS_KEY, JSON.stringify([{ path: "/old", lastOpened: 5 }]));
    recordProjectOpened("/old", 6);
    expect(readRecentProjects()[0]).toEqual({ path: "/old", lastOpened: 6, openCount: 2 });
  });

  it.each([
    ["not JSON", "{oops", []],
    ["not a list", '{"path":"/a"}', []],
    ["bad elements dropped", JSON.stringify([{ path: "/a", lastOpened: 1 }, { path: 3, lastOpened: 1 }, { path: "/b" }, null, "x"]), [{ path: "/a", lastOpened: 1 }]],
  ])("reading %s", (_name, raw, expected) => {
    storage.setItem(RECENT_PROJECTS_KEY, raw);
    expect(readRecentProjects()).toEqual(expected);
  });

  it("orders by open count, ties by the latest open", () => {
    storage.setItem(
      RECENT_PROJECTS_KEY,
      JSON.stringify([
        { path: "/new", lastOpened: 30, openCount: 1 },
        { path: "/often", lastOpened: 10, openCount: 5 },
        { path: "/tie", lastOpened: 20 },
      ]),
    );
    expect(recentProjectsByOpenCount().map((p) => p.path)).toEqual(["/often", "/new", "/tie"]);
  });

  it("removing the default project from the list clears the default; another one keeps it", () => {
    recordProjectOpened("/a", 1);
    recordProjectOpened("/b", 2);
    setDefaultProject("/a");
    removeRecentProject("/b");
    expect(getDefaultProject()).toBe("/a");
    removeRecentProject("/a");
    expect([readRecentProjects(), getDefaultProject()]).toEqual([[], null]);
  });

  it("a blank default is none, and null removes it", () => {
    storage.setItem("zentrova.defaultProject", "  ");
    expect(getDefaultProject()).toBeNull();
    setDefaultProject("/p");
    expect(getDefaultProject()).toBe("/p");
    setDefaultProject(null);
    expect(storage.getItem("zentrova.defaultProject")).toBeNull();
  });

  it("announces every write, and a refusing storage loses nothing but the write", () => {
    recordProjectOpened("/a", 1);
    expect(changes).toBe(1);
    storage.setItem = () => {
      throw new Error("quota");
    };
    expect(() => recordProjectOpened("/b", 2)).not.toThrow();
    expect(readRecentProjects().map((p) => p.path)).toEqual(["/a"]);
  });
});
