// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { settings } from "$lib/settings";
import { DocsState, docSidebarWidth, type DocsIo } from "./docsState.svelte";
import { issueValuesOf } from "./rootState.svelte";

const entry = (filename: string, kind = "refdoc") => ({ filepath: `/p/doc/${kind === "log" ? "log" : "ref"}/${filename}`, filename, kind });

function docsWith(io: Partial<DocsIo> = {}, errors: string[] = []): DocsState {
  const state = new DocsState(
    {
      search: (docs, query) => docs.filter((d) => d.filename.toLowerCase().includes(query.toLowerCase())),
      read: async (path) => ({ l1: null, l2: null, l3: path.endsWith("B.md") ? "## d" : null, raw: `text of ${path}` }),
      write: async () => {},
      ...io,
    },
    (text) => errors.push(text),
  );
  state.setProject("/p", [entry("A.md"), entry("B.md"), entry("2026-01-10_y.md", "log"), { not: "a doc" }]);
  return state;
}

describe("the documentation view's state", () => {
  afterEach(() => settings.removeItem("zvd_doc_sidebar_w"));

  it.each([
    [null, 300],
    ["600", 300],
    ["219", 300],
    ["220", 220],
    ["abc", 300],
    ["560", 560],
  ])("a stored sidebar width of %s gives %d", (stored, width) => {
    if (stored === null) settings.removeItem("zvd_doc_sidebar_w");
    else settings.setItem("zvd_doc_sidebar_w", stored);
    expect(docSidebarWidth()).toBe(width);
  });

  it("a search of one character shows the full lists, two give results", () => {
    const docs = docsWith();
    expect(docs.docs).toHaveLength(3);
    docs.searchText = "b";
    expect(docs.searchResults).toBeNull();
    expect(docs.visible).toHaveLength(3);
    docs.searchText = "b.";
    expect(docs.searchResults!.map((d) => d.filename)).toEqual(["B.md"]);
  });

  it("the arrows move the selection from nothing and open the document there", async () => {
    const docs = docsWith();
    expect(docs.selIndex).toBe(-1);
    docs.move(1);
    docs.move(1);
    await vi.waitFor(() => expect(docs.content).toBe("text of /p/doc/ref/B.md"));
    expect([docs.selIndex, docs.selected?.filename, docs.hasDetails]).toEqual([1, "B.md", true]);
    docs.move(-1);
    docs.move(-1);
    expect(docs.selIndex).toBe(0);
    expect(docsWith().move(1)).toBe(true);
    const empty = docsWith();
    empty.setProject("/q", []);
    expect(empty.move(1)).toBe(false);
  });

  it("Escape leaves edit mode, then clears the search, then closes the document", async () => {
    const docs = docsWith();
    await docs.open(docs.docs[0]!);
    docs.searchText = "ab";
    docs.toggleEdit();
    expect(docs.editText).toBe("text of /p/doc/ref/A.md");
    expect([docs.escape(), docs.editMode]).toEqual([true, false]);
    expect([docs.escape(), docs.searchText]).toEqual([true, ""]);
    expect([docs.escape(), docs.selected]).toEqual([true, null]);
    expect(docs.escape()).toBe(false);
  });

  it("read and save failures reach the banner with their own words", async () => {
    const errors: string[] = [];
    const docs = docsWith({ read: () => Promise.reject(new Error("forbidden path")), write: () => Promise.reject("disk full") }, errors);
    await docs.open(docs.docs[0]!);
    docs.toggleEdit();
    await docs.save();
    expect(errors).toEqual(["Erreur de lecture du doc : forbidden path", "Échec de l'enregistrement : disk full"]);
  });

  it("another project forgets the selection", async () => {
    const docs = docsWith();
    await docs.open(docs.docs[0]!);
    docs.setProject("/p", [entry("A.md")]);
    expect(docs.selected?.filename).toBe("A.md");
    docs.setProject("/other", []);
    expect(docs.selected).toBeNull();
  });
});

describe("the issue reporter's values from an event", () => {
  it.each([
    [undefined, { comment: "", attachConversation: false, directSubmit: false, markdown: null, dictationDiagnostic: null }],
    [
      { comment: "ça bloque", attach_conversation: true, direct_submit: true, markdown: { name: "../notes/r.md", content: "# x" }, dictationDiagnostic: { a: 1 } },
      { comment: "ça bloque", attachConversation: true, directSubmit: true, markdown: { name: "../notes/r.md", content: "# x" }, dictationDiagnostic: { a: 1 } },
    ],
    [
      { markdown: { content: "# y" } },
      { comment: "", attachConversation: false, directSubmit: false, markdown: { name: "", content: "# y" }, dictationDiagnostic: null },
    ],
    [{ attachConversation: "yes", markdown: "# a bare text" }, { comment: "", attachConversation: false, directSubmit: false, markdown: null, dictationDiagnostic: null }],
  ])("%j", (detail, values) => expect(issueValuesOf(detail)).toEqual(values));
});
