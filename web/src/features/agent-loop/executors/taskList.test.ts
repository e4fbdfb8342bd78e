import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, MemoryStorage, type FakeShell } from "$lib/testing/fakeShell";
import { createKeAutoStore, type KeAutoStore } from "$features/ke-auto";
import { taskListExecutors } from "./taskList";

let shell: FakeShell;
let files: Map<string, string>;
let state: KeAutoStore;
beforeEach(() => {
  files = new Map();
  shell = installFakeShell({
    append_park_event: () => null,
    "plugin:fs|write_text_file": (a: any) => void files.set(a.path, a.contents),
  });
  state = createKeAutoStore(new MemoryStorage());
});
afterEach(() => shell.uninstall());

const tools = () => new Map(taskListExecutors(() => state));
const call = (name: string, input: Record<string, unknown>) =>
  tools().get(name)!({ call: { id: "t", name, input }, input, projectPath: "/p", root: "/p", context: { projectPath: "/p", convId: "c/1" } });
const FILE = "/p/-running_tasklist_c_1.md";

describe("the task-list tools", () => {
  it.each([
    ["tasklist_propose", "ke-auto inactif — `tasklist_propose` est réservé au démarrage explicite de /ke-auto"],
    ["tasklist_check", "ke-auto inactif — `tasklist_check` non utilisable"],
    ["tasklist_add", "ke-auto inactif — `tasklist_add` non utilisable"],
    ["tasklist_note", "ke-auto inactif — `tasklist_note` non utilisable"],
  ])("%s is refused outside the mode", async (name, text) => {
    expect(await call(name, { objective: "o", tasks: [{ num: 1, text: "a" }], num: 1, text: "x", note: "n" })).toMatchObject({ isError: true, output: text });
    expect(files.size).toBe(0);
  });

  it("proposes after the bootstrap, then checks, adds and notes, rewriting the file each time", async () => {
    state.markBootstrapPending();
    const proposed = await call("tasklist_propose", { objective: "Ranger", tasks: [{ num: 1, text: "Lire" }, { num: 99, text: "RECURRING : boucle", recurring: true }] });
    expect(proposed.isError).toBe(false);
    expect([state.isActive(), state.get().validated, state.get().bootstrapPending]).toEqual([true, false, false]);
    expect(files.get(FILE)).toContain("- [ ] 1. Lire\n- [ ] 99. RECURRING : boucle");

    expect((await call("tasklist_check", { num: 1, done: true })).output).toMatch(/^✅ Tâche 1 cochée — 1\/2/);
    expect(files.get(FILE)).toContain("- [x] 1. Lire");
    await call("tasklist_add", { text: "Écrire la doc" });
    expect(state.get().tasks.map((t) => t.num)).toEqual([1, 99, 100]);
    await call("tasklist_note", { note: "vu le module" });
    expect(files.get(FILE)!.endsWith("## Notes\n\nvu le module\n")).toBe(true);
  });

  it.each([
    ["tasklist_check", { num: 7, done: true }, "Tâche 7 inconnue"],
    ["tasklist_add", { text: "" }, "`text` requis"],
    ["tasklist_add", { text: "x", num: 1 }, "Tâche 1 déjà présente"],
    ["tasklist_note", { note: " " }, "`note` requise"],
  ])("%s refuses %j", async (name, input, start) => {
    state.start("o", [{ num: 1, text: "a", done: false }], "c/1");
    const out = await call(name, input);
    expect([out.isError, out.output.startsWith(start)]).toEqual([true, true]);
  });
});
