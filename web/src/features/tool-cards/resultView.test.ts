import { describe, expect, it } from "vitest";
import { artifactOf, bareShellText, editLineOffset, resultEditSteps, uniqueSources } from "./resultView";
import { editDiff, splitRows } from "./lineDiff";
import { diffViewer } from "./diffViewerState.svelte";

const delivered = (path: string, result = "") => ({ id: "d", name: "deliver_artifact", status: "success", input: { path }, result });

describe("result view", () => {
  it.each([
    ["/p/rapport.pdf", null],
    ["/p/page.HTML", "html"],
    ["/p/page.htm", "html"],
    ["/p/paquet.Zip", "zip"],
  ])("a delivered %s gets the artifact kind %s", (path, kind) => {
    expect(artifactOf(delivered(path))?.kind ?? null).toBe(kind);
  });

  it("reads the checked path and the size from the result", () => {
    expect(artifactOf(delivered("rel.zip", "Livré · 2048 octets\nChemin vérifié  :  /abs/out.zip"))).toEqual({ path: "/abs/out.zip", name: "out.zip", kind: "zip", sizeBytes: 2048 });
    expect(artifactOf({ ...delivered("/p/a.zip"), isError: true })).toBeNull();
  });

  it.each([
    ["[sandbox-exec] exit=0 cwd=/p\n\n--- stdout ---\nok\n\n\n\nfin", "ok\n\nfin"],
    ["[no sandbox] exit=2\n\n--- stderr ---\nboom", "boom\n(exit 2)"],
    ["[sandbox-exec] exit=0", "(aucune sortie)"],
    ["[sandbox-exec] exit=-1", "(aucune sortie)\n(exit -1)"],
  ])("the bare form of %j is %j", (result, text) => {
    expect(bareShellText(result).text).toBe(text);
  });

  it("keeps only the edit steps with content, numbering the first from the line the result names", () => {
    const steps = resultEditSteps({ edits: [{ old_str: "", new_str: "" }, { old_str: "a", new_str: "b" }, { old_str: 1, new_str: "x" }] });
    expect(steps).toEqual([{ before: "a", after: "b", description: undefined }]);
    expect(resultEditSteps({ old_str: "x", new_str: "y" })).toHaveLength(1);
    expect(editLineOffset("/p/a.ts édité L42 (1 remplacement(s))")).toBe(41);
  });

  it("lists each source once", () => {
    const web = (uri: string) => ({ web: { uri, title: "T", domain: "d" } });
    expect(uniqueSources([web("u1"), web("u1"), web("u2"), {}]).map((s) => s.uri)).toEqual(["u1", "u2"]);
  });
});

describe("edit diff", () => {
  it("highlights the changed letter of a replaced line", () => {
    const { lines, stats } = editDiff("a\nb\nc", "a\nB\nc");
    expect(lines.map((l) => [l.kind, l.oldNo, l.newNo])).toEqual([
      ["context", 1, 1],
      ["del", 2, null],
      ["add", null, 2],
      ["context", 3, 3],
    ]);
    expect(lines[1]!.html).toBe('<span class="diff-inline-del">b</span>');
    expect(lines[2]!.html).toBe('<span class="diff-inline-add">B</span>');
    expect(stats).toEqual({ added: 1, deleted: 1 });
    expect(editDiff("x <a>", "y <a>").lines[0]!.html).toBe('<span class="diff-inline-del">x</span> &lt;a&gt;');
  });

  it("gives two deleted then three added lines, the third alone on its row side by side", () => {
    const { lines } = editDiff("k\no1\no2\nk2", "k\nn1\nn2\nn3\nk2");
    expect(lines.map((l) => l.kind)).toEqual(["context", "del", "del", "add", "add", "add", "context"]);
    const rows = splitRows(lines);
    expect(rows[3]).toMatchObject({ before: null, after: { text: "n3" } });
  });

  it("numbers an insertion into an empty file from the offset", () => {
    expect(editDiff("", "a\nb", 10).lines.map((l) => [l.kind, l.newNo])).toEqual([
      ["add", 11],
      ["add", 12],
    ]);
  });
});

describe("variant diff viewer state", () => {
  it("opens only on a path and a branch, and closing forgets the target", () => {
    expect([diffViewer.open("src/a.ts", ""), diffViewer.isOpen]).toEqual([false, false]);
    expect([diffViewer.open(" ", "fix/abcd1234"), diffViewer.isOpen]).toEqual([false, false]);
    expect(diffViewer.open("src/a.ts", "fix/abcd1234")).toBe(true);
    expect([diffViewer.isOpen, diffViewer.target]).toEqual([true, { path: "src/a.ts", branch: "fix/abcd1234" }]);
    diffViewer.close();
    expect([diffViewer.isOpen, diffViewer.target]).toEqual([false, null]);
  });
});
