import { describe, expect, it } from "vitest";
import { ATTESTATION_LINE, gateModeRefusal, keFixGateTool, REPORT_CARD_OUTPUT, START_CARD_OUTPUT, type GateToolDeps } from "./gateTool";

const GATE = {
  branch: "is/3-clics-perdus-1a2b3c4d",
  id8: "1a2b3c4d",
  version: "1.32.1",
  title: "Clics perdus",
  subject: "Les clics sont perdus",
  reformulation: Array.from({ length: 30 }, () => "mot").join(" "),
  bug: "Clics perdus — le bouton ignore les clics rapides pendant le chargement",
  fix: "Clics gardés — la file garde chaque clic jusqu'à la fin du chargement",
};

const fixLog = (comment: string | null) => async (url: string) => {
  const status = new URL(url).searchParams.get("status");
  const items = comment !== null && status === "in_progress" ? [{ id8: "1a2b3c4d", comment }] : [];
  return { ok: true, status: 200, text: async () => JSON.stringify({ items, total: items.length }) };
};

function deps(opts: { comment?: string | null; scratch?: string | null; registered?: boolean } = {}) {
  const files = new Map<string, string>();
  if (opts.scratch !== null) files.set("/wt/.uifx-scratch.md", opts.scratch ?? "understanding_presented:\n");
  const d: GateToolDeps = {
    apiKey: () => "zk-1",
    makerBase: () => "http://maker",
    skills: () => [],
    fetcher: fixLog(opts.comment === undefined ? "Les clics sont perdus" : opts.comment) as never,
    ports: () => ({
      read: async (_dir, path) => {
        const body = files.get(path);
        if (body === undefined) throw new Error("absent");
        return body;
      },
      write: async (_dir, path, body) => void files.set(path, body),
      ...(opts.registered ? { resolver: async () => ({ worktree: "/wt", worktree_exists: true, registered: true }) } : {}),
    }),
  };
  return { d, files };
}

describe("ke_fix_gate", () => {
  it("refuses the gate mode, carrying the normalised fields in order", () => {
    const out = gateModeRefusal({ id8: "1a2b3c4d", title: "T", bug: "", files: [], tags: ["x"] });
    expect(out.split("\n")[0]).toBe(
      "ke_fix_gate(mode:'gate') est REFUSÉ : il n'affiche PAS de gate répondable (aucune attente utilisateur — pas de pending_user, chat_state reste idle).",
    );
    expect(out.endsWith('Champs déjà normalisés à reprendre dans `gate` (ne les reconstruis pas) : {"title":"T","tags":["x"],"id8":"1a2b3c4d"}')).toBe(true);
    expect(gateModeRefusal({}).includes("Champs déjà")).toBe(false);
  });

  it.each([
    ["gate", { mode: "gate", ...GATE }, {}, true, /^ke_fix_gate\(mode:'gate'\) est REFUSÉ/],
    ["no mode", { ...GATE }, {}, true, /^ke_fix_gate\(mode:'gate'\) est REFUSÉ/],
    ["report", { mode: "report", ...GATE }, {}, false, new RegExp(`^${REPORT_CARD_OUTPUT.replace(/[()]/g, "\\$&")}$`)],
    ["report without id8", { mode: "report", ...GATE, id8: "" }, {}, true, /éléments obligatoires manquants : id8/],
    ["start, fix log silent", { mode: "start", ...GATE }, { comment: null }, true, /^Carte de démarrage refusée — ui-issue:1a2b3c4d introuvable dans le fixlog$/],
    ["start, fallback target", { mode: "start", ...GATE }, {}, false, /⚠️ Attestation machine absente \(cible scratch non vérifiée : résolution native indisponible/],
    ["start, scratch missing", { mode: "start", ...GATE }, { registered: true, scratch: null }, false, /\(scratch absent : \/wt\/\.uifx-scratch\.md\)/],
    ["start, no field", { mode: "start", ...GATE }, { registered: true, scratch: "x: 1\n" }, false, /\(champ understanding_presented absent : \/wt\/\.uifx-scratch\.md\)/],
  ] as const)("%s", async (_name, input, opts, isError, pattern) => {
    const { d } = deps(opts);
    const out = await keFixGateTool({ ...input }, "/wt", "c1", d);
    expect(out.isError).toBe(isError);
    expect(out.output).toMatch(pattern);
    if (!isError) {
      expect(out.html).toBeTruthy();
    }
  });

  it("attests the start card in a registered worktree's scratch", async () => {
    const { d, files } = deps({ registered: true, scratch: "a: 1\nunderstanding_presented:\nb: 2\n" });
    const out = await keFixGateTool({ mode: "start", ...GATE }, "/wt", "c1", d);
    expect(out).toMatchObject({ isError: false, output: START_CARD_OUTPUT });
    expect(files.get("/wt/.uifx-scratch.md")).toBe(`a: 1\n${ATTESTATION_LINE}\nb: 2\n`);
  });
});
