import { describe, expect, it } from "vitest";
import { alwaysCommand, approvalTitle, alwaysLabel, connectorWording, mailDraftSummary, previewLines, showsDetails } from "./approval";
import { approvalKeyDecisionWithFocus } from "./approvalKeys";
import { isBlockingQuestion, isGateQuestion, questionContext, questionKeyAction, questionOptions, questionPillText } from "./askUser";
import { escalationKindLabel } from "./escalation";
import { tailOf } from "./liveTail";

const call = (name: string, input: Record<string, unknown> = {}, id = "c1") => ({ id, name, input });
const keys = (key: string, mods: Partial<{ shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }> = {}) => ({ key, shiftKey: false, ctrlKey: false, metaKey: false, ...mods });

describe("approval titles and labels", () => {
  it.each([
    [call("edit_file"), 3, "Autoriser 3 éditions groupées ?"],
    [call("edit_file"), 1, "Autoriser l'édition de fichier ?"],
    [call("create_file"), 0, "Autoriser la création de fichier ?"],
    [call("run_bash", { command: "ls" }), 0, null],
    [call("update_app_settings"), 0, "Autoriser ce changement de réglage ?"],
    [call("open_project"), 0, "Autoriser la modification des réglages ?"],
    [call("contacts"), 0, "Lire tes contacts ?"],
    [call("calendar", { action: "add", reminders: [] }), 0, "Ajouter à tes rappels ?"],
    [call("calendar", { action: "delete" }), 0, "Supprimer dans ton agenda ?"],
    [call("write_file", { path: "/tmp/m.EML" }), 0, "Créer ce brouillon dans Mail ?"],
    [call("write_file", { path: "/p/r.docx", ops: [{ op: "replace_text" }] }), 0, "Autoriser la modification du fichier ?"],
    [call("write_file", { path: "/p/r.docx", markdown: "# Nouveau" }), 0, "Autoriser write_file ?"],
    [call("generate_image"), 0, "Autoriser cette génération d’image ?"],
    [call("spawn_agent"), 0, "Lancer un sous-agent ?"],
    [call("peek"), 0, "Autoriser peek ?"],
  ])("%o with %i steps is titled %j", (c, steps, title) => {
    expect(approvalTitle(c, steps)).toBe(title);
  });

  it("labels the always button by tool and keeps settings-like details inside a frame", () => {
    expect(alwaysLabel("run_bash")).toBe("Toujours cette commande exacte (script entier)");
    expect(alwaysLabel("create_file")).toBe("Toujours ce fichier");
    expect(alwaysLabel("peek")).toBe("Toujours cet appel");
    // A framed shell command shows what would run; a plain tool's frame stays bare.
    expect(showsDetails(call("run_bash", { command: "rm -rf build" }), true)).toBe(true);
    expect(showsDetails(call("peek"), true)).toBe(false);
    expect(showsDetails(call("update_app_settings"), true)).toBe(true);
    expect(showsDetails(call("run_bash"), false)).toBe(true);
    expect(showsDetails(call("write_file", { path: "/p/t.xlsx", ops: [{}] }), true)).toBe(true);
    expect(connectorWording(call("notes"))?.verb).toBe("lire tes notes");
    expect(mailDraftSummary({ to: ["a@b.fr", "c@d.fr", "e@f.fr"], attachments: ["x.pdf"] })).toBe("Brouillon Mail · a@b.fr + 2 · 1 PJ · non envoyé");
  });

  it("names the exact command an always answer covers, and nothing for other tools", () => {
    expect(alwaysCommand(call("run_bash", { command: "git clean -fdx && make" }))).toBe("git clean -fdx && make");
    expect(alwaysCommand(call("run_bash", { command: 42 }))).toBe("");
    expect(alwaysCommand(call("edit_file", { command: "ls" }))).toBeNull();
  });

  it("previews 30 lines of a new file and counts the rest", () => {
    const lines = (n: number) => Array.from({ length: n }, (_, i) => `l${i}`).join("\n");
    expect(previewLines(lines(31), false)).toMatchObject({ remaining: 1, total: 31 });
    expect(previewLines(lines(31), false).shown).toHaveLength(30);
    expect(previewLines(lines(30), false)).toMatchObject({ remaining: 0, total: 30 });
    expect(previewLines(lines(31), true).shown).toHaveLength(31);
  });

  it.each([
    ["31 lines and a final line feed", `${Array.from({ length: 31 }, (_, i) => `l${i}`).join("\n")}\n`, 31],
    ["30 lines and a final line feed", `${Array.from({ length: 30 }, (_, i) => `l${i}`).join("\n")}\n`, 30],
    ["a blank last line before the final line feed", "a\n\n", 2],
    ["a single line feed", "\n", 1],
  ])("counts %s as the file's lines", (_, content, total) => {
    expect(previewLines(content, true).total).toBe(total);
  });

  it.each([
    ["Enter", {}, 1, { kind: "decide", decision: "allow_once" }],
    ["Enter", {}, 0, { kind: "decide", decision: "reject" }],
    ["Escape", {}, 1, { kind: "decide", decision: "reject" }],
    ["Enter", { ctrlKey: true, shiftKey: true }, 1, { kind: "decide", decision: "trust_session" }],
    ["Enter", { shiftKey: true }, 1, null],
    ["ArrowLeft", {}, 1, { kind: "focus", index: 0 }],
    ["ArrowDown", {}, 1, { kind: "focus", index: 0 }],
    ["ArrowRight", {}, 0, { kind: "focus", index: 1 }],
  ])("%s %o with focus %i gives %o", (key, mods, focus, action) => {
    expect(approvalKeyDecisionWithFocus(keys(key, mods), "run_bash", focus)).toEqual(action);
  });

  it("ignores the trust chord for a settings-like tool", () => {
    expect(approvalKeyDecisionWithFocus(keys("Enter", { metaKey: true, shiftKey: true }), "update_app_settings", 1)).toBeNull();
  });
});

describe("question options", () => {
  it("uses nine options at most, drops unlabelled ones and shows an 8-hex identifier apart", () => {
    const options = [
      { label: "3fa9c2d1 — Corriger le bouton" },
      { label: "" },
      { description: "sans label" },
      "  Simple  ",
      { label: "Autre", description: "id AB12CD34 ici" },
      ...Array.from({ length: 10 }, (_, i) => `o${i}`),
    ];
    const shown = questionOptions(call("ask_user", { options }));
    expect(shown).toHaveLength(9);
    expect(shown[0]).toMatchObject({ hexId: "3fa9c2d1", title: "Corriger le bouton", answer: "3fa9c2d1 — Corriger le bouton" });
    expect(shown[1]).toMatchObject({ title: "Simple", hexId: null });
    expect(shown[2]).toMatchObject({ hexId: "ab12cd34", title: "Autre", subtitle: "id ici" });
  });

  it("removes the reply option of a blocking question, and knows a gate", () => {
    const blocking = call("ask_user", { options: ["Répondre au blocage", "Mettre en pause"], stop_question: true });
    expect(isBlockingQuestion(blocking)).toBe(true);
    expect(questionOptions(blocking).map((o) => o.title)).toEqual(["Mettre en pause"]);
    expect(isGateQuestion(call("ask_user", { gate: { branch: "fix/x" } }))).toBe(true);
    expect(isGateQuestion(call("ask_user", {}, "kefix-final-gate-1"))).toBe(true);
    expect(isGateQuestion(call("ask_user", {}))).toBe(false);
  });

  it("answers a digit, moves with the arrows, and answers the empty text on Escape", () => {
    const options = questionOptions(call("ask_user", { options: Array.from({ length: 12 }, (_, i) => `Option ${i + 1}`) }));
    expect(questionKeyAction(keys("9"), options, 0, false)).toEqual({ kind: "answer", answer: "Option 9" });
    expect(questionKeyAction(keys("ArrowUp"), options, 0, false)).toEqual({ kind: "focus", index: 8 });
    expect(questionKeyAction(keys("ArrowRight"), options, 8, false)).toEqual({ kind: "focus", index: 0 });
    expect(questionKeyAction(keys("Enter"), options, 2, false)).toEqual({ kind: "answer", answer: "Option 3" });
    expect(questionKeyAction(keys("Enter", { ctrlKey: true }), options, 2, true)).toEqual({ kind: "send_text" });
    expect(questionKeyAction(keys("Escape"), options, 2, false)).toEqual({ kind: "answer", answer: "" });
    expect(questionPillText("## Titre\nQuel **choix** `x` ?\n\n")).toBe("Quel choix x ?");
    expect(questionPillText("")).toBe("Question en attente");
  });
});

describe("question context line", () => {
  it.each([
    [{ id8: "0a1b2c3d", nom: "Bouton muet", bug: "le bouton ne répond pas", fix: "" }, { name: "Bouton muet", bug: "le bouton ne répond pas", fix: "" }],
    [{ id8: "0a1b2c3d", nom: "is/s1-bouton-0a1b2c3d", bug: "x" }, null],
    [{ id8: "0a1b2c3d", nom: "ready/bouton" }, null],
    [{ nom: "Bouton muet" }, null],
    [null, null],
  ])("session state %o gives %o", (state, context) => {
    expect(questionContext(state)).toEqual(context);
  });
});

describe("escalation and live tail", () => {
  it("names the kind of a verdict", () => {
    expect(escalationKindLabel({ kind: "network" })).toBe("Réseau");
    expect(escalationKindLabel({ kind: "filesystem_write" })).toBe("Filesystem");
    expect(escalationKindLabel({ kind: "other" })).toBe("Système");
    expect(escalationKindLabel(null)).toBe("Inconnu");
  });

  it("keeps the last eight lines of the job's output", () => {
    const out = Array.from({ length: 12 }, (_, i) => `l${i}`).join("\n") + "\n";
    expect(tailOf({ stdout: out, stderr: "" }).split("\n")).toEqual(["l4", "l5", "l6", "l7", "l8", "l9", "l10", "l11"]);
    expect(tailOf({ stdout: "a\n", stderr: "e1" })).toBe("a\ne1");
    expect(tailOf(null)).toBe("");
  });
});
