// A reviewer's turn through the real chat runner: its budget asks it to conclude, the grace
// rounds run out into the fallback verdict, and a reviewer that stops without its report is nudged.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, refuseShellFileService, type FakeShell } from "$lib/testing/fakeShell";
import type { ChatSendInput } from "$features/chat";
import { memoryStorage, setGuardStorage } from "$features/agent-guards";
import { registerMissionRules, type RunnerStore } from "$features/agent-loop";
import { createTurnFinish } from "$features/agent-loop/turnFinish";
import { createChatRunners } from "$features/agent-loop/runners";
import { runnerStore } from "../agent-loop/testing/runnerStore";
import { missionRules } from "./missionRules";
import type { AgentMission } from "./reviewer";

const SNAP = "c".repeat(64);
const mission = (reviewerRole: string | null): AgentMission => ({ agentId: "ag_0000beef", title: "Revue sécurité", reviewerRole, reviewSnapshot: SNAP });

type Round = { text?: string; read?: boolean };
function scripted(rounds: (i: number) => Round) {
  const requests: ChatSendInput[] = [];
  const send = async (input: ChatSendInput) => {
    const i = requests.length;
    requests.push({ ...input, messages: structuredClone(input.messages) });
    const r = rounds(i);
    if (r.text) input.onTextDelta(r.text);
    if (r.read) input.onToolUse?.({ id: `r${i}`, name: "read_file", input: { path: "src/a.ts" } });
    input.onDone();
  };
  return { send, requests };
}

async function turn(s: RunnerStore, send: (input: ChatSendInput) => Promise<void>) {
  const controller = new AbortController();
  s.abortController = controller;
  const { runAgenticChat } = createChatRunners(
    { chatStore: s, requestToolApproval: async () => "allow_once", send, runTool: async (c) => ({ output: `contenu ${c.id}`, isError: false }) },
    createTurnFinish({ store: s }),
  );
  await runAgenticChat(controller, "k", [{ role: "user", content: "relis" }], "/p");
}

const lastContent = (r: ChatSendInput) => JSON.stringify((r.messages as Array<{ content: unknown }>).at(-1)!.content);

let shell: FakeShell;
beforeEach(() => {
  setGuardStorage(memoryStorage());
  shell = refuseShellFileService(installFakeShell({ append_park_event: () => null, append_sse_diag: () => null, set_sse_diag_last: () => null }));
  registerMissionRules(missionRules);
});
afterEach(() => {
  registerMissionRules(null);
  shell.uninstall();
  setGuardStorage(null);
});

describe("a reviewer's turn in the chat runner", () => {
  it("asks a reviewer over its cost budget to conclude, then ends on the fallback verdict after the grace rounds", async () => {
    const spent = { id: 0, type: "assistant", content: "avant", receivedAt: 0, costUsd: 2.5 };
    const s = runnerStore({ agentMission: mission("securite"), messages: [spent as never, { id: 1, type: "user", content: "relis", receivedAt: 0 }] });
    // Without the budget the script would stop on its own after twelve rounds.
    const model = scripted((i) => (i < 12 ? { read: true } : { text: "fin" }));
    await turn(s, model.send);
    // The budget fires after the first round; five grace rounds follow.
    expect(model.requests).toHaveLength(6);
    expect(lastContent(model.requests[1]!)).toContain("Budget de revue atteint (coût 250 cts ≥ 200 cts). Arrête d'explorer");
    expect(lastContent(model.requests[0]!)).not.toContain("Budget de revue");
    const final = s.messages.filter((m) => m.type === "assistant").at(-1)!;
    expect(final.content).toBe(
      `Rapport final : budget de revue dépassé sans reçu produit par le reviewer, malgré la demande de conclure ; inspection inachevée, correction requise.\n\nREVIEW_VERDICT ${SNAP} securite CORRECTIONS`,
    );
    expect(s.chatState).toBe("idle");
  });

  it("leaves a conversation without a reviewer role unbounded by the review budget", async () => {
    const spent = { id: 0, type: "assistant", content: "avant", receivedAt: 0, costUsd: 2.5 };
    for (const agentMission of [null, mission(null)]) {
      const s = runnerStore({ agentMission, messages: [spent as never] });
      const model = scripted((i) => (i < 3 ? { read: true } : { text: "Rapport final : rien à signaler." }));
      await turn(s, model.send);
      expect(model.requests).toHaveLength(4);
      expect(model.requests.map(lastContent).join("")).not.toContain("Budget de revue");
    }
  });

  it("nudges a reviewer that stops without its report, and lets a signed verdict end the turn", async () => {
    const cases: Array<[string, boolean]> = [
      ["Je vais maintenant lire le reste.", true],
      [`Rapport final : conforme.\n**REVIEW_VERDICT ${SNAP} securite CONFORME**`, false],
    ];
    for (const [text, nudged] of cases) {
      const s = runnerStore({ agentMission: mission("securite") });
      const model = scripted((i) => (i === 0 ? { text } : { text: "Rapport final : fini." }));
      await turn(s, model.send);
      expect(model.requests.length > 1).toBe(nudged);
      if (nudged) expect(lastContent(model.requests[1]!)).toContain("Tu es le sous-agent « Revue sécurité ». Tu t’es arrêté sans rendre ton rapport.");
    }
  });
});
