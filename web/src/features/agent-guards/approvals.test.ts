import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import {
  escalateSandbox,
  memoryStorage,
  needsApproval,
  notGrantedPrefix,
  recordDecision,
  resetApprovalsForTests,
  resolveApproval,
  setGuardStorage,
  TRUST_SESSION_CARD,
  type ApprovalCall,
} from "./index";

let shell: FakeShell | null = null;
beforeEach(() => {
  setGuardStorage(memoryStorage());
  resetApprovalsForTests();
});
afterEach(() => {
  shell?.uninstall();
  shell = null;
  setGuardStorage(null);
  vi.useRealTimers();
});

const bash = (command: string): ApprovalCall => ({ name: "run_bash", input: { command } });
const ctx = { convId: "c", projectPath: "/p" };

describe("which calls need the user", () => {
  it("remembers an exact command after always, but not a neighbour", () => {
    expect(needsApproval(bash("npm test"), ctx).needsApproval).toBe(true);
    recordDecision(bash("npm test"), "always", ctx);
    expect(needsApproval(bash("npm test"), ctx).needsApproval).toBe(false);
    expect(needsApproval(bash("npm test -- --watch"), ctx).needsApproval).toBe(true);
  });

  it("asks one-shot tools every time, even after always", () => {
    const call = { name: "generate_image", input: {} };
    recordDecision(call, "always", ctx);
    expect(needsApproval(call, ctx)).toEqual({ signature: "generate_image:default", oneShot: true, needsApproval: true });
  });

  it("lets connector calls through unless their auto-accept is false", () => {
    const cal = { name: "calendar", input: {} };
    expect(needsApproval(cal, ctx).needsApproval).toBe(false);
    setGuardStorage(memoryStorage({ "zentrova.connector.event.autoAccept": "false" }));
    expect(needsApproval(cal, ctx).needsApproval).toBe(true);
    expect(needsApproval({ name: "calendar", input: { reminders: [] } }, ctx).needsApproval).toBe(false);
  });

  it("asks a project-less document read once per conversation", () => {
    const read = { name: "read_file", input: { path: "~/Downloads/devis.pdf" } };
    const noProject = { convId: "c" };
    expect(needsApproval(read, noProject)).toMatchObject({ oneShot: true, needsApproval: true });
    recordDecision(read, "allow_once", noProject);
    expect(needsApproval({ name: "read_file", input: { path: "/home/ana/Downloads/devis.pdf" } }, noProject).needsApproval).toBe(false);
    expect(needsApproval(read, { convId: "other" }).needsApproval).toBe(true);
    expect(needsApproval({ name: "read_file", input: { path: "~/Downloads/../x.pdf" } }, noProject).needsApproval).toBe(false);
  });
});

describe("the prompt contract", () => {
  const need = (oneShot: boolean) => ({ signature: "s", oneShot, needsApproval: true });

  it("answers at once in trust mode, except one-shot calls", async () => {
    const prompt = vi.fn(async () => "allow_once" as const);
    expect(await resolveApproval(bash("x"), need(false), { trustMode: true }, prompt, () => {}, false)).toBe("allow_once");
    expect(prompt).not.toHaveBeenCalled();
    await resolveApproval(bash("x"), need(true), { trustMode: true }, prompt, () => {}, false);
    expect(prompt).toHaveBeenCalledTimes(1);
  });

  it("turns trust on with its card, and counts lasting answers on one-shot calls as reject", async () => {
    const store = { trustMode: false };
    const cards: string[] = [];
    expect(await resolveApproval(bash("x"), need(false), store, async () => "trust_session", (t) => cards.push(t), false)).toBe("allow_once");
    expect(store.trustMode).toBe(true);
    expect(cards[0]).toBe(`${TRUST_SESSION_CARD}\n\n💡 Pour activer ce mode par défaut sur toutes les nouvelles conversations : \`/trust default on\`.`);
    expect(await resolveApproval(bash("x"), need(true), { trustMode: false }, async () => "always", () => {}, false)).toBe("reject");
  });
});

describe("sandbox escalation", () => {
  const req = { command: "curl x", projectPath: "/p", blocked: { kind: "network" as const, description: "réseau", detail: "" } };

  it("is granted without any card when the unsafe-bash switch is on", async () => {
    shell = installFakeShell({ unsafe_bash_get_enabled: () => true });
    const askUser = vi.fn(async () => true);
    expect(await escalateSandbox(req, askUser)).toEqual({ kind: "granted", nonce: null });
    expect(askUser).not.toHaveBeenCalled();
  });

  it("asks the native consent after the card and passes its nonce", async () => {
    shell = installFakeShell({ unsafe_bash_get_enabled: () => { throw "boom"; }, request_no_sandbox_consent: () => "n-123" });
    expect(await escalateSandbox(req, async () => true)).toEqual({ kind: "granted", nonce: "n-123" });
    expect(shell.callsOf("request_no_sandbox_consent")[0]!.args).toEqual({ args: { command: "curl x", project_path: "/p" } });
    expect(await escalateSandbox(req, async () => false)).toEqual({ kind: "refused" });
    shell.on("request_no_sandbox_consent", () => "");
    expect(await escalateSandbox(req, async () => true)).toEqual({ kind: "cancelled" });
  });

  it("times out after 120 s of silence", async () => {
    vi.useFakeTimers();
    shell = installFakeShell({ unsafe_bash_get_enabled: () => false });
    const pending = escalateSandbox(req, async () => true, () => new Promise(() => {}));
    await vi.advanceTimersByTimeAsync(120_000);
    expect(await pending).toEqual({ kind: "timeout" });
    expect(notGrantedPrefix("timeout")).toMatch(/^⛔ Confirmation système « Autorisation ponctuelle hors sandbox » sans réponse après 120 s .*: commande NON relancée\./);
  });

  it.each([
    ["Linux x86_64", "Confirmation système"],
    ["MacIntel", "Confirmation macOS"],
  ])("names the confirmation dialog of the platform %s", (platform, named) => {
    vi.stubGlobal("navigator", { platform, userAgent: "" });
    expect(notGrantedPrefix("cancelled")).toMatch(new RegExp(`^⛔ ${named} « Autorisation ponctuelle hors sandbox » annulée : commande NON relancée`));
    vi.unstubAllGlobals();
  });
});
