import { describe, expect, it, vi } from "vitest";
import { citedDataProfiles, citedDataWords, type CitedDataDeps } from "./citedData";

describe("the data files a text names", () => {
  it.each([
    ["compare ventes.csv et (ventes.csv).", ["ventes.csv"]],
    ["«stock.xlsx» puis `b.parquet`, 'c.TSV'!", ["stock.xlsx", "b.parquet", "c.TSV"]],
    ["@ventes.csv est une mention, notes.txt n'est pas une donnée", []],
    ["data/ventes.csv puis ventes.csv", ["data/ventes.csv"]],
    ["a.csv b.csv c.csv d.csv e.csv f.csv", ["a.csv", "b.csv", "c.csv", "d.csv", "e.csv"]],
    ["la base ~/app.sqlite3 et C:/x/y.db", ["~/app.sqlite3", "C:/x/y.db"]],
  ])("%s → %j", (text, words) => expect(citedDataWords(text)).toEqual(words));
});

describe("cited data profiles", () => {
  const deps = (over: Partial<CitedDataDeps> = {}): CitedDataDeps & { read: string[] } => {
    const read: string[] = [];
    return {
      read,
      homeDir: async () => "/home/u",
      readBytes: async (_p, path) => (read.push(path), new Uint8Array([1])),
      profileFile: async (path) => `PROFIL ${path}`.padEnd(35, "."),
      ...over,
    };
  };

  it("profiles each file once, resolved against the project, the home folder or as given", async () => {
    const d = deps();
    const r = await citedDataProfiles("ventes.csv ~/b.parquet /abs/c.db ventes.csv", "/proj/", d);
    expect(d.read).toEqual(["/proj/ventes.csv", "/home/u/b.parquet", "/abs/c.db"]);
    expect(r.blocks.split("\n\n")).toHaveLength(4);
    expect(r.notice).toBe("Données citées : ▦ ventes.csv (profil ~10 tok) · ▦ ~/b.parquet (profil ~10 tok) · ▦ /abs/c.db (profil ~10 tok)");
    expect(r.files[0]).toEqual({ name: "ventes.csv", path: "/proj/ventes.csv", meta: "profil ~10 tok" });
  });

  it("skips a relative name without a project and a file that cannot be profiled", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const d = deps({ profileFile: async (path) => (path.endsWith("bad.csv") ? Promise.reject(new Error("illisible")) : "P") });
    expect(await citedDataProfiles("rel.csv /x/bad.csv /x/ok.csv", "", d)).toEqual({
      blocks: "P\n\n",
      notice: "Données citées : ▦ /x/ok.csv (profil ~0 tok)",
      files: [{ name: "ok.csv", path: "/x/ok.csv", meta: "profil ~0 tok" }],
    });
    expect(warn.mock.calls[0]![0]).toBe("[cited-data] profil impossible :");
    warn.mockRestore();
  });

  it("attaches nothing when no profiler is installed", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { profileFile: _none, ...rest } = deps();
    expect(await citedDataProfiles("ventes.csv", "/p", rest)).toEqual({ blocks: "", notice: null, files: [] });
    warn.mockRestore();
  });
});
