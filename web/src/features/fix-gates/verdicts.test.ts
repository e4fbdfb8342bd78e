// Answers, verdicts and the scratch: the classification as one table, and the verdict written on
// real files through the back end's scoped commands, run by `zv-invoke` in a temporary home.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { invokeBackEnd, ZV_INVOKE } from "$lib/testing/zvInvoke";
import { blockField, lineField, unquote, type FixGate } from "./gateRecord";
import { classifyAnswer, gateButtons, multiCommitRefusal, parkedGateAction, parkScriptFailure, resolvedGateCard, rewriteVerdict, verdictNotice, writeGateVerdictForGate } from "./verdicts";

const IS = "is/3-clics-perdus-1a2b3c4d";
const READY = "ready/3-clics-perdus-1a2b3c4d";

describe("answers to a gate", () => {
  // answer, verdict, parked action on a merge gate of is/…, of ready/…, of a ready/ final checklist
  it.each<[string, string | null, string | null, string | null]>([
    ["Merger", "merger", null, "merge"],
    ["OK", "merger", null, "merge"],
    ["yes please", "merger", null, "merge"],
    ["okay", null, null, "rework"],
    ["Commit simple", "annuler", null, "dismiss"],
    ["Modifier le titre", "modifier", null, "rework"],
    ["Annuler", "annuler", null, "dismiss"],
    ["", "annuler", null, "dismiss"],
    ["Garer", null, null, null],
    ["Garer ce fix", null, null, null],
    ["refais le test", null, null, "rework"],
  ])("%j", (answer, verdict, onIs, onReady) => {
    expect(classifyAnswer(answer)).toBe(verdict);
    expect(parkedGateAction({ branch: IS }, answer)).toBe(onIs);
    expect(parkedGateAction({ branch: READY }, answer)).toBe(onReady);
    expect(parkedGateAction({ branch: READY, final_checklist: true }, answer)).toBeNull();
    expect(parkedGateAction({ branch: READY, gate_kind: "checkout" }, answer)).toBeNull();
  });

  it("derives the buttons of each gate kind", () => {
    expect(gateButtons({ branch: IS, id8: "1a2b3c4d" }).map((b) => b.label)).toEqual(["Merger", "Commit simple", "Modifier", "Annuler", "Garer"]);
    expect(gateButtons({ branch: IS, id8: "1a2b3c4d" })[4]!.description).toContain("`/ke-fix 1a2b3c4d` repose cette carte plus tard");
    expect(gateButtons({ branch: READY }).map((b) => b.label)).not.toContain("Garer");
    expect(gateButtons({ final_checklist: true }).map((b) => b.label)).toEqual(["Valider et nettoyer", "🅿️ Remettre au garage", "Refuser"]);
    expect(gateButtons({ gate_kind: "checkout" }).map((b) => b.label)).toEqual(["Accepter", "Annuler"]);
  });

  it.each<[FixGate, string, string]>([
    [{ branch: IS }, "Merger", "*Gate acceptée.*"],
    [{ branch: IS }, "", "*Gate refusée par Échap — non mergée.*"],
    [{ branch: IS }, "Commit simple", "*Commit simple demandé — branche à committer/sauvegarder, passation à produire, main non mergée.*"],
    [{ branch: IS }, "Modifier", "*Modification demandée — gate conservée.*"],
    [{ branch: IS, id8: "1a2b3c4d" }, "Garer", "*Fix garé — `/ke-fix 1a2b3c4d` repose cette carte.*"],
    [{ branch: READY }, "refais le test", "*Retouche demandée — le fix reprend dans son worktree.*"],
    [{ branch: IS }, "Annuler", "*Gate annulée — non mergée.*"],
    [{ final_checklist: true }, "Valider et nettoyer", "*Checklist validée.*"],
    [{ final_checklist: true }, "Refuser", "*Checklist refusée — artefacts conservés.*"],
    [{ final_checklist: true }, "🅿️ Remettre au garage", "*Remise au garage demandée — état relu dans la carte du garage.*"],
  ])("ends the resolved card of %j answered %j", (gate, answer, line) => {
    const card = resolvedGateCard({ title: "T", id8: "1a2b3c4d", version: "1.32.1", ...gate }, answer);
    expect(card.endsWith(`\n\n${line}`)).toBe(true);
    expect(card).toContain("kefix-gate--resolved");
  });

  it("marks a resolved merge card and classes it by outcome", () => {
    const gate = { branch: IS, title: "T", id8: "1a2b3c4d", version: "1.32.1" };
    expect(resolvedGateCard(gate, "Merger")).toMatch(/kefix-gate--accepted.*<!--kefix-merge-gate:/s);
    expect(resolvedGateCard(gate, "Garer")).toContain("kefix-gate--parked");
    expect(resolvedGateCard(gate, "")).toContain("✓ Réponse enregistrée : <strong>Échap</strong>.");
    expect(resolvedGateCard({ ...gate, gate_kind: "checkout" }, "Accepter")).not.toContain("kefix-merge-gate");
  });

  it("checks a multi-commit authorization against the conversation", () => {
    const msgs = [{ type: "user", content: "tu peux faire deux commits séparés" }];
    expect(multiCommitRefusal({ multi_commit_authorization: "user « deux commits séparés »" }, msgs)).toBeNull();
    expect(multiCommitRefusal({ multi_commit_authorization: "user « trois commits »" }, msgs)).toContain("mot pour mot dans un message utilisateur");
    expect(multiCommitRefusal({ id8: "1a2b3c4d", request: "séparer en deux commits", multi_commit_authorization: "ui-issue:1a2b3c4d « en deux commits »" }, [])).toBeNull();
    expect(multiCommitRefusal({ id8: "1a2b3c4d", request: "x", multi_commit_authorization: "ui-issue:1a2b3c4d « en deux »" }, [])).toContain("demande autoritaire de cette gate");
    expect(multiCommitRefusal({ multi_commit_authorization: "oui" }, [])).toContain("format attendu");
    expect(multiCommitRefusal({ multi_commit_authorization: " " }, [])).toBeNull();
  });

  it("summarizes a failing parking script", () => {
    expect(parkScriptFailure("a\n🛑 REFUS (4) x\ndétail\nz")).toBe("🛑 REFUS (4) x détail");
    expect(parkScriptFailure("a\nfin\n\n")).toBe("fin");
    expect(parkScriptFailure("")).toBe("ke-fix-park-ready.py sans sortie");
  });
});

describe("scratch fields", () => {
  it.each([
    ['"mer\\"ger" # note', 'mer"ger'],
    ["'annuler' suite", "annuler"],
    ["merger # in-app", "merger"],
    ["|", ""],
    [">-", ""],
  ])("unquotes %j", (raw, value) => expect(unquote(raw)).toBe(value));

  it("reads line and block fields", () => {
    const body = "titre: x\n  - runtime:  offline\npreuve_protocole: |\n    1. ouvrir\n\t2. cliquer\n\nautre: y\n";
    expect(lineField(body, "runtime")).toBe("offline");
    expect(lineField(body, "absent")).toBeNull();
    expect(blockField(body, "preuve_protocole")).toBe("1. ouvrir\n2. cliquer\n");
    expect(blockField(body, "titre")).toBeNull();
  });

  it("rewrites the verdict line with a comment only when the answer says more", () => {
    const body = "# verdict in-app — réponse : ancien\ngate_verdict:\nsuite: 1\ngate_verdict: second\n";
    expect(rewriteVerdict(body, "merger", "OK")).toBe("# verdict in-app — réponse : OK\ngate_verdict: merger\nsuite: 1\ngate_verdict: second\n");
    expect(rewriteVerdict(body, "merger", "Merger")).toBe("gate_verdict: merger\nsuite: 1\ngate_verdict: second\n");
    expect(rewriteVerdict(body, "modifier", "Modifier ##\nle\r\ntitre")).toContain("# verdict in-app — réponse : Modifier le titre\ngate_verdict: modifier");
    expect(rewriteVerdict("runtime: na\n", "merger", "OK")).toBeNull();
  });
});

describe("verdict writing on real files", () => {
  let root = "";
  let home = "";
  let proj = "";
  let shell: FakeShell;
  const scratchPath = () => join(proj, ".uifx-scratch.md");
  const BACK_END = ["read_file_scoped", "write_file_scoped", "exists_scoped", "fs_permissions_grant", "fs_permissions_revoke"];

  beforeAll(() => {
    expect(existsSync(ZV_INVOKE), `${ZV_INVOKE} is built by make build`).toBe(true);
    root = mkdtempSync(join(tmpdir(), "zv-gate-verdict-"));
    home = join(root, "home");
    proj = join(home, "proj");
    mkdirSync(proj, { recursive: true });
    // The open project is granted, as the consent card's « Dossier » answer would.
    invokeBackEnd("fs_permissions_grant", { input: { project_path: proj, target_path: proj, kind: "dir" } }, home);
  });
  afterAll(() => {
    if (root) rmSync(root, { recursive: true, force: true });
  });
  beforeEach(() => {
    // The shell's file service refuses, so reads and writes take the scoped commands.
    shell = installFakeShell({
      ...Object.fromEntries(BACK_END.map((name) => [name, (args: unknown) => invokeBackEnd(name, args, home)])),
      "plugin:fs|read_text_file": ({ path }: { path: string }) => {
        throw `forbidden path: ${path}`;
      },
    });
  });
  afterEach(() => shell.uninstall());

  const write = (answer: string, gate: FixGate = { branch: IS }) => writeGateVerdictForGate({ gate, answer, convId: "c1", fallbackProjectPath: `${proj}/` });

  it("writes the verdict into the open project's scratch, with the fallback notice", async () => {
    writeFileSync(scratchPath(), "subject: x\n# verdict in-app — réponse : vieux\ngate_verdict: \"annuler\" # avant\nruntime: na\n");
    const r = await write("OK");
    expect(r).toMatchObject({ status: "written", expected: "merger", reread: "merger" });
    expect(r.target).toMatchObject({ dir: proj, scratchPath: scratchPath(), fallback: true, registered: false });
    expect(r.target!.reason).toMatch(/^résolution native indisponible \(/);
    expect(readFileSync(scratchPath(), "utf8")).toBe("subject: x\n# verdict in-app — réponse : OK\ngate_verdict: merger\nruntime: na\n");
    expect(verdictNotice(r)).toMatch(new RegExp(`^⚠️ \\*\\*Verdict écrit hors branche\\*\\* — \`${scratchPath()}\` \\(projet ouvert, secours\\) : résolution native`));
    const plain = await write("Merger");
    expect(plain.status).toBe("written");
    expect(readFileSync(scratchPath(), "utf8")).toBe("subject: x\ngate_verdict: merger\nruntime: na\n");
  });

  // A confined command made the scratch a link to a start file of the home (one that even holds
  // a verdict line): the verdict is never written there, and the page's own file service is never
  // asked.
  it("never writes the verdict through a scratch that is a link out of the project", async () => {
    const bashrc = join(home, ".bashrc");
    writeFileSync(bashrc, "gate_verdict: annuler\n");
    rmSync(scratchPath(), { force: true });
    symlinkSync(bashrc, scratchPath());
    try {
      const r = await write("Merger");
      expect(r.status).toBe("unwritable");
      expect(readFileSync(bashrc, "utf8")).toBe("gate_verdict: annuler\n");
      expect(shell.calls.filter((c) => c.cmd.startsWith("plugin:fs|"))).toHaveLength(0);
    } finally {
      rmSync(scratchPath(), { force: true });
    }
  });

  it("gives an out-of-form branch as the fallback reason", async () => {
    writeFileSync(scratchPath(), "gate_verdict:\n");
    expect((await write("Annuler", { branch: "main" })).target!.reason).toBe("branche « main » hors forme is/<slot>-<sujet>-<id8>");
    expect((await write("Annuler", {})).target!.reason).toBe("la gate ne porte aucune branche");
    expect(readFileSync(scratchPath(), "utf8")).toBe("gate_verdict: annuler\n");
  });

  it("never gives a verdict line to a scratch without one", async () => {
    writeFileSync(scratchPath(), "runtime: na\n");
    const r = await write("Merger");
    expect(r).toMatchObject({ status: "unwritable", cause: `ligne \`gate_verdict:\` absente du scratch ${scratchPath()} — rien à réécrire` });
    expect(readFileSync(scratchPath(), "utf8")).toBe("runtime: na\n");
    expect(verdictNotice(r)).toContain("⛔ **Verdict de gate non écrit**");
    expect(verdictNotice(r)).toContain(`Branche de la gate : \`${IS}\`.`);
  });

  it("reports a missing scratch, a closed project and the answers it does not write", async () => {
    rmSync(scratchPath(), { force: true });
    expect((await write("Merger")).cause).toBe(`scratch absent : ${scratchPath()}`);
    const closed = await writeGateVerdictForGate({ gate: { branch: IS }, answer: "Merger", convId: "c1", fallbackProjectPath: "" });
    expect(closed.status).toBe("unwritable");
    expect(verdictNotice(closed)).toContain("`(aucune cible)`");
    expect((await write("Garer")).status).toBe("skipped");
    expect((await write("Merger", { branch: IS, final_checklist: true })).status).toBe("skipped");
    expect((await write("Accepter", { branch: IS, gate_kind: "checkout" })).status).toBe("skipped");
  });

  it("reads back a block or a different value as a mismatch", async () => {
    const reads = ["gate_verdict: modifier\n", "gate_verdict: |\n  merger\n"];
    for (const reread of reads) {
      let n = 0;
      const r = await writeGateVerdictForGate(
        { gate: { branch: IS }, answer: "Merger", convId: "c1", fallbackProjectPath: proj },
        { read: async () => (n++ === 0 ? "gate_verdict:\n" : reread), write: async () => {} },
      );
      expect(r.status).toBe("mismatch");
      expect(r.cause).toMatch(/^relu « (modifier|<nu>) » au lieu de « merger » dans /);
    }
  });
});
