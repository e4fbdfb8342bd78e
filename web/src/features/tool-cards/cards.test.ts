// @vitest-environment jsdom
// The cards as the user meets them: their bodies, their keys, and two dialogs open at once.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { flushSync } from "svelte";
import { mountKit, settle } from "$lib/testing/mountKit";
import { installFakeShell, refuseShellFileService, type FakeShell } from "$lib/testing/fakeShell";
import { installEscapeLayers } from "$lib/ui";
import { buildDocx, parseMarkdownBlocks } from "$features/office-writers";
import { toBase64 } from "$features/containers";
import { loadMarkdownRenderer } from "$features/markdown";
import ApprovalCard from "./ApprovalCard.svelte";
import AskUserCard from "./AskUserCard.svelte";
import SandboxEscalationCard from "./SandboxEscalationCard.svelte";
import FsConsentDialog from "../fs-consent/FsConsentDialog.svelte";
import { fsConsentQueue } from "../fs-consent/consentQueue.svelte";
import { requestConsent, resetConsentForTests } from "$features/project-context";

const kit = mountKit();
const show = kit.show;
let shell: FakeShell;
let removeEscape: () => void;

beforeAll(() => loadMarkdownRenderer());
beforeEach(() => {
  document.body.innerHTML = "";
  shell = installFakeShell({ home_dir: () => "/home/u" });
  // The window's Escape stack, as the application root installs it.
  removeEscape = installEscapeLayers();
});
afterEach(() => {
  kit.unmountAll();
  removeEscape();
  shell.uninstall();
});

const press = (key: string, init: KeyboardEventInit = {}, on: EventTarget = document.body) => {
  on.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, composed: true, ...init }));
  flushSync();
};
const text = (el: Element) => el.textContent?.replace(/\s+/g, " ").trim() ?? "";
const call = (name: string, input: Record<string, unknown>, id = "call_1") => ({ id, name, input });

describe("approval card bodies", () => {
  it.each([
    ["Linux x86_64", "L’IA demande à lire tes contacts sur cet ordinateur. Aucun réglage n’est modifié."],
    ["MacIntel", "L’IA demande à lire tes contacts sur ce Mac. Aucun réglage n’est modifié."],
  ])("names the user's machine as %s calls it on a connector card", (platform, line) => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue(platform);
    const el = show(ApprovalCard, { toolCall: call("contacts", { query: "Ada" }), projectPath: "/p", onDecide: vi.fn() });
    expect([...el.querySelectorAll("p")].map(text)).toContain(line);
    vi.restoreAllMocks();
  });

  it("titles three grouped edits with their count and labels each step", async () => {
    const file = "un\ndeux\ntrois\nquatre\n";
    refuseShellFileService(shell).on("exists_scoped", () => true).on("read_file_scoped", () => file);
    const onDecide = vi.fn();
    const edits = [
      { old_str: "un", new_str: "1" },
      { old_str: "deux", new_str: "2", description: "le deux" },
      { old_str: "trois", new_str: "3" },
    ];
    const el = show(ApprovalCard, { toolCall: call("edit_file", { path: "/p/a.txt", edits }), projectPath: "/p", onDecide });
    expect(text(el)).toContain("Calcul du diff…");
    // The preview's code loads with the first card.
    await vi.waitFor(() => expect(el.querySelector(".approval-title")?.textContent).toBe("Autoriser 3 éditions groupées ?"));
    expect([...el.querySelectorAll(".approval-step-label")].map(text)).toEqual(["Édition 1/3", "Édition 2/3 — le deux", "Édition 3/3"]);
    expect(el.querySelectorAll(".diff-row.add")).toHaveLength(3);
    expect(onDecide).not.toHaveBeenCalled();
  });

  it("answers a dry-run failure at once when an edit does not apply", async () => {
    shell.on("exists_scoped", () => true).on("read_file_scoped", () => "rien\n");
    const onDecide = vi.fn();
    show(ApprovalCard, { toolCall: call("edit_file", { path: "/p/a.txt", old_str: "absent", new_str: "x" }), projectPath: "/p", onDecide });
    await vi.waitFor(() => expect(onDecide).toHaveBeenCalledWith(expect.objectContaining({ kind: "dry_run_failed" })));
  });

  it("shows what an in-place Word edit would change, and answers a dry-run failure when its text is not there", async () => {
    const docx = await buildDocx(parseMarkdownBlocks("# Rapport v2\n\nTout va bien."), null);
    refuseShellFileService(shell).on("exists_scoped", () => true).on("read_file_scoped_b64", () => toBase64(docx));
    const edit = (find: string) => call("write_file", { path: "/p/rapport.docx", ops: [{ op: "replace_text", find, replace: "Rapport final" }] });
    const el = show(ApprovalCard, { toolCall: edit("Rapport v2"), projectPath: "/p", onDecide: () => {} });
    expect(text(el)).toContain("Lecture du fichier…");
    // The editor loads at its first preview.
    await vi.waitFor(() => expect(el.querySelector(".approval-plan")?.textContent).toContain("Rapport v2"), { timeout: 25_000 });
    expect(el.querySelector(".approval-title")?.textContent).toBe("Autoriser la modification du fichier ?");
    expect(text(el)).toContain("L’original est sauvegardé avant écriture.");
    expect(shell.calls.some((c) => c.cmd === "write_file_scoped" || c.cmd.startsWith("plugin:fs|write"))).toBe(false);
    const onDecide = vi.fn();
    show(ApprovalCard, { toolCall: edit("absent du document"), projectPath: "/p", onDecide });
    await vi.waitFor(() => expect(onDecide).toHaveBeenCalled());
    expect(onDecide).toHaveBeenCalledWith({ kind: "dry_run_failed", error: expect.stringContaining("introuvable dans le document") });
  });

  it.each([
    [31, "Voir tout (1 lignes restantes)", 30],
    [30, null, 30],
  ])("a new file of %i lines shows its first lines and the toggle %j", (n, toggle, shown) => {
    const content = Array.from({ length: n }, (_, i) => `ligne ${i}`).join("\n");
    const el = show(ApprovalCard, { toolCall: call("create_file", { path: "/p/n.txt", content }), projectPath: "/p", onDecide: () => {} });
    expect(el.querySelector(".approval-content")!.textContent!.split("\n")).toHaveLength(shown);
    expect(el.querySelector(".approval-more")?.textContent ?? null).toBe(toggle);
    if (toggle) {
      (el.querySelector(".approval-more") as HTMLButtonElement).click();
      flushSync();
      expect(el.querySelector(".approval-more")?.textContent).toBe("Masquer (31 lignes)");
    }
  });

  it("shows a shell command without title, with its reason and prompt", () => {
    const el = show(ApprovalCard, { toolCall: call("run_bash", { command: "npm test", reason: "lancer les tests" }), projectPath: "/p", onDecide: () => {} });
    expect(el.querySelector(".approval-title")).toBeNull();
    expect(text(el.querySelector(".approval-reason")!)).toBe("lancer les tests");
    expect(text(el.querySelector(".approval-command")!)).toBe("$ npm test");
    const always = el.querySelector(".approval-always")!;
    expect(always.firstChild!.textContent).toBe("Toujours cette commande exacte (script entier)");
    expect(always.querySelector("code")!.getAttribute("title")).toBe("npm test");
  });

  it("keeps a framed shell command readable in full, where a framed plain call shows nothing", () => {
    const command = Array.from({ length: 40 }, (_, i) => `echo ${i}`).join("\n");
    const framed = show(ApprovalCard, { toolCall: call("run_bash", { command }), projectPath: "/p", onDecide: () => {}, inline: true, framed: true });
    expect(framed.querySelector(".approval-command")!.textContent).toBe(`$ ${command}`);
    const plain = show(ApprovalCard, { toolCall: call("peek", { path: "a" }), projectPath: "/p", onDecide: () => {}, inline: true, framed: true });
    expect(plain.querySelector(".approval-details")).toBeNull();
  });

  it("gives a settings change no always and no trust button, and ignores the trust chord", () => {
    const onDecide = vi.fn();
    const el = show(ApprovalCard, { toolCall: call("update_app_settings", { key: "zentrova.tldrMode", value: true }), projectPath: "/p", onDecide });
    expect(el.querySelector(".approval-trust")).toBeNull();
    expect(el.querySelector(".approval-always")).toBeNull();
    expect(text(el)).toContain("Trust ne couvre jamais les réglages.");
    expect(text(el.querySelector(".approval-setting")!)).toMatch(/ — zentrova\.tldrMode : .* → true$/);
    press("Enter", { ctrlKey: true, shiftKey: true });
    expect(onDecide).not.toHaveBeenCalled();
    press("Enter");
    expect(onDecide).toHaveBeenCalledWith("allow_once");
  });

  it("names the tier and model of an image and warns it may be billed", () => {
    const el = show(ApprovalCard, { toolCall: call("generate_image", { prompt: " un phare ", tier: "detail", size: "1536x1024" }), projectPath: "/p", onDecide: () => {} });
    expect(text(el.querySelector(".approval-image-tier")!)).toMatch(/^Final · \S+/);
    expect(text(el)).toContain("1536x1024 · medium");
    expect(text(el.querySelector(".approval-prompt")!)).toBe("un phare");
    expect(el.querySelector(".approval-trust")).toBeNull();
  });

  it("folds its details and tells the page how long the motion lasts", () => {
    // The reduced-motion preference makes the change immediate.
    vi.stubGlobal("matchMedia", () => ({ matches: true }) as MediaQueryList);
    const el = show(ApprovalCard, { toolCall: call("peek", { path: "/p" }), projectPath: "/p", onDecide: () => {} });
    const motions: unknown[] = [];
    document.addEventListener("approvaldetailsmotion", (e) => motions.push((e as CustomEvent).detail));
    const toggle = el.querySelector(".approval-details-toggle") as HTMLButtonElement;
    const body = el.querySelector(".approval-details-body") as HTMLElement;
    toggle.click();
    flushSync();
    expect(body.hidden).toBe(true);
    toggle.click();
    flushSync();
    expect(body.hidden).toBe(false);
    expect(motions).toEqual([
      { opening: false, durationMs: 0 },
      { opening: true, durationMs: 0 },
    ]);
    vi.unstubAllGlobals();
  });

  it("leaves an inline card's buttons to the decision bar and reassures when it is not framed", () => {
    const el = show(ApprovalCard, { toolCall: call("peek", {}), projectPath: "/p", onDecide: () => {}, inline: true });
    expect(el.querySelector(".approval-actions")).toBeNull();
    expect(text(el)).toContain("Rien n’a encore été exécuté.");
  });
});

describe("escalation keys", () => {
  const reason = { kind: "network", description: "connexion refusée", detail: "curl: (7)" };
  it.each([
    [{ key: "Enter" }, false],
    [{ key: "Escape" }, false],
    [{ key: "D", ctrlKey: true, shiftKey: true, altKey: true }, true],
  ])("%o answers %s", (init, answer) => {
    const onDecide = vi.fn();
    const el = show(SandboxEscalationCard, { toolCall: call("run_bash", { command: "curl x" }), reason, onDecide });
    expect(text(el)).toContain("Raison détectée — Réseau");
    press(init.key, init);
    expect(onDecide).toHaveBeenCalledExactlyOnceWith(answer);
  });

  it("does not accept on Ctrl+Shift+Enter nor while inactive", () => {
    const onDecide = vi.fn();
    show(SandboxEscalationCard, { toolCall: call("run_bash", { command: "curl x" }), reason, onDecide, isActive: false });
    press("D", { ctrlKey: true, shiftKey: true, altKey: true });
    press("Enter");
    expect(onDecide).not.toHaveBeenCalled();
  });
});

describe("question card", () => {
  const twelve = call("ask_user", { question: "Lequel ?", options: Array.from({ length: 12 }, (_, i) => `Choix ${i + 1}`) });

  it("shows nine options and answers the ninth on 9", () => {
    const onDecide = vi.fn();
    const el = show(AskUserCard, { toolCall: twelve, onDecide });
    expect(el.querySelectorAll(".ask-user-option")).toHaveLength(9);
    press("9");
    expect(onDecide).toHaveBeenCalledExactlyOnceWith({ kind: "answered", answer: "Choix 9" });
  });

  it("answers the empty text on Escape", () => {
    const onDecide = vi.fn();
    show(AskUserCard, { toolCall: twelve, onDecide });
    press("Escape");
    expect(onDecide).toHaveBeenCalledExactlyOnceWith({ kind: "answered", answer: "" });
  });

  it("draws a gate instead of the question, moving with the arrows and validating with Enter", () => {
    const onDecide = vi.fn();
    const gate = call("ask_user", { question: "ignorée", gate: { title: "Fix du bouton", branch: "fix/bouton" }, options: ["Merger", "Pas encore"] });
    const el = show(AskUserCard, { toolCall: gate, onDecide });
    expect(text(el.querySelector(".ask-user-gate")!)).toContain("fix/bouton");
    expect(el.querySelector(".ask-user-question")).toBeNull();
    press("ArrowDown");
    press("Enter");
    expect(onDecide).toHaveBeenCalledWith({ kind: "answered", answer: "Pas encore" });
  });

  it("shows a rebuilt gate's review panel above its buttons, loaded once the gate carries proof shots", async () => {
    const plain = show(AskUserCard, { toolCall: call("ask_user", { question: "q", gate: { id8: "zz" }, options: ["Merger"] }), onDecide: vi.fn() });
    await settle();
    expect(plain.querySelector(".gate-review")).toBeNull();
    const el = show(AskUserCard, { toolCall: call("ask_user", { question: "q", gate: { id8: "zz", retouch: "- [ ] relire" }, proof_shots: {}, options: ["Merger"] }), onDecide: vi.fn() });
    await vi.waitFor(() => expect(el.querySelector(".gate-review")).not.toBeNull());
    expect(el.querySelector(".gate-review")!.compareDocumentPosition(el.querySelector(".ask-user-options")!) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(el.querySelector(".gate-checklist summary")!.textContent).toBe("Checklist retouche · 1 point(s) ouvert(s)");
  });

  it("sends the typed text of a blocking question, never an empty one", () => {
    const onDecide = vi.fn();
    const el = show(AskUserCard, { toolCall: call("ask_user", { question: "Blocage", options: ["Répondre au blocage", "Mettre en pause"], stop_question: true }), onDecide });
    const area = el.querySelector("textarea")!;
    const send = el.querySelector(".ask-user-send") as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    area.value = "  il manque la clé  ";
    area.dispatchEvent(new Event("input", { bubbles: true }));
    flushSync();
    press("Enter", { ctrlKey: true }, area);
    expect(onDecide).toHaveBeenCalledExactlyOnceWith({ kind: "answered", answer: "il manque la clé" });
  });

  it("minimizes into a pill on a click outside and comes back on a click on the pill", () => {
    const el = show(AskUserCard, { toolCall: twelve, onDecide: () => {} });
    (el.querySelector(".ask-user-overlay") as HTMLElement).click();
    flushSync();
    const pill = el.querySelector(".ask-user-pill") as HTMLButtonElement;
    expect(text(pill)).toContain("Lequel ?");
    pill.click();
    flushSync();
    expect(el.querySelector(".ask-user-card")).not.toBeNull();
  });
});

describe("file-access consent dialog", () => {
  it("settles two requests in sequence through the queue's decide, by button and by key", async () => {
    resetConsentForTests();
    const queue = fsConsentQueue;
    const a = requestConsent({ path: "/home/u/p/src/a.ts", op: "read", projectPath: "/home/u/p", convId: null });
    const b = requestConsent({ path: "/home/u/notes.txt", op: "write", projectPath: "/home/u/p", convId: null });
    let el = show(FsConsentDialog, { request: queue.current!, onDecide: (d: any) => queue.decide(d) });
    expect(text(el)).toContain("Le modèle souhaite lire ce fichier :");
    expect(text(el)).toContain("Autorisation mémorisée pour le projet : /home/u/p");
    const dir = [...el.querySelectorAll("button")].find((x) => text(x).startsWith("Dossier")) as HTMLButtonElement;
    expect(dir.disabled).toBe(false);
    expect(dir.title).toBe("Autoriser tout le dossier /home/u/p/src");
    dir.click();
    expect(await a).toEqual({ kind: "grant_dir", dir: "/home/u/p/src" });

    el = show(FsConsentDialog, { request: queue.current!, onDecide: (d: any) => queue.decide(d) });
    expect(text(el)).toContain("écrire dans");
    const box = el.querySelector(".fs-consent") as HTMLElement;
    const dir2 = [...el.querySelectorAll("button")].find((x) => text(x).startsWith("Dossier")) as HTMLButtonElement;
    expect(dir2.disabled).toBe(true);
    expect(text(el)).toContain("trop large pour être autorisé en bloc");
    press("Enter", { ctrlKey: true }, box);
    press("Enter", { shiftKey: true }, box);
    expect(await b).toEqual({ kind: "once" });
    expect(queue.current).toBeNull();
  });

  it("offers only refuse and once for hook files, Enter answering once; Escape refuses from anywhere", () => {
    const decisions: unknown[] = [];
    const hooks = { path: "/h/.claude/settings.json", paths: ["/h/.claude/settings.json", "/h/p/.claude/settings.json"], op: "read", temporaryOnly: true };
    const el = show(FsConsentDialog, { request: hooks, onDecide: (d: unknown) => decisions.push(d) });
    expect([...el.querySelectorAll("button")].map((x) => text(x).split(" ")[0])).toEqual(["Refuser", "Cette"]);
    expect(el.querySelectorAll(".fs-consent-path")).toHaveLength(2);
    expect(text(el)).toContain("Cette lecture seulement, sans autorisation persistante.");
    press("Enter", {}, el.querySelector(".fs-consent")!);
    expect(decisions).toEqual([{ kind: "once" }]);

    const other: unknown[] = [];
    show(FsConsentDialog, { request: { path: "/x/y.txt", op: "read" }, onDecide: (d: unknown) => other.push(d), isActive: false });
    press("Escape");
    expect(other).toEqual([{ kind: "reject" }]);
  });

  it("never grants on an Enter typed outside the dialog", () => {
    const decisions: unknown[] = [];
    show(FsConsentDialog, { request: { path: "/x/y.txt", op: "read" }, onDecide: (d: unknown) => decisions.push(d) });
    const field = document.createElement("textarea");
    document.body.appendChild(field);
    press("Enter", {}, field);
    expect(decisions).toEqual([]);
  });
});

describe("two dialogs open at once", () => {
  it("hands each key to the dialog that holds it, and Escape to the newest", () => {
    const question = vi.fn();
    const consent: unknown[] = [];
    const q = show(AskUserCard, { toolCall: call("ask_user", { question: "Q", options: ["A", "B"] }), onDecide: question });
    const c = show(FsConsentDialog, { request: { path: "/home/u/p/a.ts", op: "read", projectPath: "/home/u/p" }, onDecide: (d: unknown) => consent.push(d) });
    // A digit typed inside the consent box is the consent's and stops there.
    press("2", {}, c.querySelector(".fs-consent")!);
    expect(question).not.toHaveBeenCalled();
    press("2", {}, q.querySelector(".ask-user-card")!);
    expect(question).toHaveBeenCalledExactlyOnceWith({ kind: "answered", answer: "B" });
    press("Escape");
    expect(consent).toEqual([{ kind: "reject" }]);
  });
});

describe("rewind control", () => {
  it("opens its menu and shows why the rewind is not available", async () => {
    const { default: RewindControl } = await import("./RewindControl.svelte");
    const context = new Map([["rewindMessage", async () => ({ ok: false, error: "Rewind indisponible pendant un tour en cours." })]]);
    const target = show(RewindControl, { messageId: 3 }, context);
    const trigger = target.querySelector(".rewind-trigger") as HTMLButtonElement;
    expect(trigger.getAttribute("aria-label")).toBe("Revenir avant ce message");
    expect(trigger.textContent).toBe("");
    trigger.click();
    flushSync();
    (target.querySelector('[role="menuitem"]') as HTMLButtonElement).click();
    await settle();
    expect(target.querySelector(".rewind-error")?.textContent).toBe("Rewind indisponible pendant un tour en cours.");
  });
});

describe("edit diff layout", () => {
  it("switches every diff to side by side and keeps the choice in storage", async () => {
    const { default: EditDiffView } = await import("./EditDiffView.svelte");
    const { editDiff } = await import("./lineDiff");
    const { lines } = editDiff("a\nb", "a\nc\nd");
    const one = show(EditDiffView, { lines });
    const two = show(EditDiffView, { lines });
    (one.querySelector(".diff-layout-toggle") as HTMLButtonElement).click();
    flushSync();
    expect(two.querySelector(".edit-diff")!.getAttribute("data-layout")).toBe("split");
    expect(localStorage.getItem("zentrova.editDiffLayout")).toBe("split");
    expect(two.querySelectorAll(".split-row")).toHaveLength(3);
    (two.querySelector(".diff-layout-toggle") as HTMLButtonElement).click();
    flushSync();
    expect(localStorage.getItem("zentrova.editDiffLayout")).toBe("unified");
  });
});

describe("result view", () => {
  it("draws a two-step edit with one empty step as one diff without labels, and a bare shell exit", async () => {
    const { default: ToolResultView } = await import("./ToolResultView.svelte");
    const edit = show(ToolResultView, { event: { id: "e", name: "edit_file", status: "success", input: { path: "/p/a", edits: [{ old_str: "", new_str: "" }, { old_str: "x", new_str: "y" }] }, result: "ok L3" } });
    expect(edit.querySelectorAll(".edit-diff")).toHaveLength(1);
    expect(edit.querySelector(".edit-step-label")).toBeNull();
    expect(text(edit.querySelector(".diff-stats")!)).toBe("+1 ligne -1 ligne");
    expect(edit.querySelector(".diff-row.del .no")?.textContent).toBe("3");
    const shell = show(ToolResultView, { event: { id: "s", name: "run_bash", status: "error", input: { command: "false" }, result: "[sandbox-exec] exit=2\n\n--- stderr ---\nnon" }, bare: true });
    expect(shell.querySelector(".shell-output")!.textContent).toBe("ⓘ non\n(exit 2)");
  });

  it("shows a path's direction override and an output's terminal colours as marks, isolated; an ordinary path as written", async () => {
    const { default: ToolResultView } = await import("./ToolResultView.svelte");
    const read = show(ToolResultView, { event: { id: "r", name: "read_file", status: "success", input: { path: "docs/fichier\u202etxt.exe" }, result: "\u001b[31mrouge\u001b[0m\u0007 fin" } });
    const path = read.querySelector(".result-path")!;
    expect(path.textContent).toBe("docs/fichier⟨RLO⟩txt.exe");
    expect(path.classList.contains("zv-text")).toBe(true);
    expect(read.querySelector(".tool-result")!.textContent).toBe("rouge␇ fin");
    const plain = show(ToolResultView, { event: { id: "p", name: "read_file", status: "success", input: { path: "docs/rapport été.md" }, result: "ligne 1\n\tligne 2" } });
    expect(plain.querySelector(".result-path")!.textContent).toBe("docs/rapport été.md");
    expect(plain.querySelector(".tool-result")!.textContent).toBe("ligne 1\n\tligne 2");
  });

  it("reads an untracked sub-agent after a reload", async () => {
    const { default: SubAgentCard } = await import("./SubAgentCard.svelte");
    const el = show(SubAgentCard, { resultText: "Agent ag_0123abcd lancé", lookup: () => null });
    expect(text(el)).toContain("agent non suivi (rechargement)");
  });
});
