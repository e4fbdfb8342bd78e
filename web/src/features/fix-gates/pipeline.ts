// The `ask_user` gate pipeline behind the question card: the gate is completed, given the user's
// request from the fix log, checked against the scratch and the validator, drawn with its own
// buttons, and its answer becomes a resolved card, a session-state entry and a scratch verdict.
import { invoke } from "$lib/bridge";
import { createSystemCard, type TranscriptMessage } from "$features/chat";
import { imageSeen } from "$features/agent-loop";
import { drawGateCard } from "./cards";
import { authoritativeRequest } from "./fixLog";
import { completeGateIdentity, isFinalChecklist, isMergeDecision, kindOf, modeOf, text, type FixGate } from "./gateRecord";
import {
  combineGateRefusals,
  pregateValidation,
  recordGateAnswered,
  recordVerdictWritten,
  TOLERATED_EXIT_CODES,
  withValidationProgress,
  type ValidatorResult,
  type ValidatorRunner,
} from "./prechecks";
import { askFreeQuestion, isFinalGate, OPTIONS_REQUIRED_TEXT, type GateCall } from "./freeQuestion";
import { validateGate, isNoRuntimeWord, isUserProofWord } from "./validation";
import { classifyAnswer, gateButtons, isRefusalAnswer, multiCommitRefusal, readScratch, resolveGateTarget, resolvedGateCard, scopedFilePorts, verdictNotice, writeGateVerdictForGate, type VerdictPorts } from "./verdicts";

export { OPTIONS_REQUIRED_TEXT, type GateCall };

export interface GateStore {
  convId: string;
  projectPath: string;
  messages: TranscriptMessage[];
  chatState: string;
  sessionState: Record<string, any> | null;
}

export interface GatePipelineDeps {
  store: GateStore;
  /** The card itself: shows the (rewritten) call and resolves with the user's answer. */
  ask(call: GateCall): Promise<{ answer: string }>;
  apiKey(): string | null;
  makerBase(): string;
  skills(): readonly { name: string; description: string }[];
  stop(): void;
  sessionStateUpdate?(convId: string, op: Record<string, unknown>): Promise<unknown>;
  validator?: ValidatorRunner;
  verdictPorts?: VerdictPorts;
  fetcher?: Parameters<typeof authoritativeRequest>[3];
}

// Cards the page posts itself (the fix start) keep their gate as it is.
const appPosted = new Set<string>();
export const registerAppPostedGate = (callId: string): void => void appPosted.add(callId);

// The served application root the validator runs from; this build sets none.
const SERVED_APP_ROOT: string = ((import.meta as { env?: Record<string, string | undefined> }).env?.VITE_KE_FIX_SERVED_ROOT ?? "").trim();

const quote = (s: string) => `'${s.replace(/'/g, `'\\''`)}'`;

/** The validator before offer; unavailable without a project or without a served root. */
export function gateValidatorFor(root: string = SERVED_APP_ROOT): ValidatorRunner {
  return async ({ branch, id8, projectPath, multiCommitAuthorization }) => {
    if (!projectPath) return { available: false, reason: "aucun projet ouvert (chemin de projet vide)", code: 0, output: "" };
    if (!root) return { available: false, reason: "verbe injoignable (racine de l’app servie absente : prévalidation non jouée)", code: 0, output: "" };
    const env = [`KE_STEP_REEXEC=1`, `KE_SCRIPTS_DIR=${quote(`${root}/scripts`)}`];
    if (multiCommitAuthorization) env.push(`KE_ALLOW_MULTI_COMMIT=${quote(multiCommitAuthorization)}`);
    const command = `${env.join(" ")} bash ${quote(`${root}/scripts/ke-fix-phase-b.sh`)} ${quote(branch)} ${quote(id8)} --validate-gate`;
    const unsafe = (await invoke<boolean>("unsafe_bash_get_enabled").catch(() => false)) === true;
    try {
      const r = await invoke<{ stdout?: string; stderr?: string; exit_code?: number }>(unsafe ? "exec_bash_no_sandbox" : "exec_bash", {
        args: { command, project_path: projectPath, timeout_ms: 60_000 },
      });
      return { available: true, reason: "", code: Number(r?.exit_code ?? 0), output: `${r?.stdout ?? ""}${r?.stderr ? `\n${r.stderr}` : ""}` } satisfies ValidatorResult;
    } catch (err) {
      return { available: false, reason: `verbe injoignable (${err instanceof Error ? err.message : String(err)})`, code: 0, output: "" };
    }
  };
}

const cut = (s: string, n: number) => (s.length > n ? s.slice(0, n) : s);

const kindOfAnswer = (g: FixGate | null): "final" | "merge" | "gate" | "ask" => (!g ? "ask" : isFinalChecklist(g) ? "final" : kindOf(g) === "merge" ? "merge" : "gate");

export function createGatePipeline(deps: GatePipelineDeps) {
  const { store } = deps;
  const files = () => deps.verdictPorts ?? scopedFilePorts(store.convId);
  const update = (op: Record<string, unknown>) =>
    void Promise.resolve()
      .then(() => (deps.sessionStateUpdate ?? ((convId, o) => invoke("session_state_update", { convId, op: o })))(store.convId, op))
      .catch(() => undefined);

  /** The loop's user-choice request for an `ask_user` call. */
  async function requestUserChoice(call: GateCall): Promise<{ answer?: string; invalid_call?: string }> {
    const free = askFreeQuestion(call, deps.ask);
    if (free) return free;
    const raw = call.input.gate;
    // The app's own final gate without a record brings its card and buttons itself.
    if (!raw || typeof raw !== "object") return deps.ask(call);
    const posted = appPosted.has(call.id) || isFinalGate(call);
    let gate: FixGate = { ...(raw as FixGate) };
    if (!posted) gate = completeGateIdentity(gate, store.projectPath, deps.skills());

    const merge = kindOf(gate) === "merge" && !isFinalChecklist(gate) && (modeOf(gate) === "start" || modeOf(gate) === "gate");
    if (merge && !posted) {
      const found = await authoritativeRequest(text(gate.id8).toLowerCase(), deps.apiKey(), deps.makerBase(), deps.fetcher);
      if ("error" in found) return { invalid_call: `ask_user.gate invalide — demande initiale autoritaire indisponible : ${found.error}` };
      gate.request = found.request;
    }

    let scratch = null;
    if (kindOf(gate) !== "checkout") {
      const target = await resolveGateTarget(gate, store.projectPath, files().resolver);
      scratch = await readScratch(target, files().read);
      if (scratch.readable && isNoRuntimeWord(scratch.runtime)) gate.runtime = "na";
      if (scratch.readable && isUserProofWord(scratch.proofMode)) gate.user_proof = { protocol: scratch.userProtocol, reason: scratch.userReason };
    }
    const phase = typeof store.sessionState?.phase === "string" ? store.sessionState.phase : undefined;
    const form = validateGate(gate, { convId: posted ? null : store.convId, scratch, seen: (c, d) => imageSeen(c, d), phase });
    const multi = multiCommitRefusal(gate, store.messages);
    const runner = deps.validator ?? gateValidatorFor();
    const pregate = await pregateValidation(gate, store.projectPath, posted ? withValidationProgress(call, runner) : runner, posted ? TOLERATED_EXIT_CODES : undefined);
    const refusal = combineGateRefusals(form, multi, pregate);
    if (refusal) return { invalid_call: refusal };

    const buttons = gateButtons(gate);
    const question = typeof call.input.question === "string" ? call.input.question : "";
    update({ operation: "gate_open", label: cut(question || text(gate.title), 160), kind: "ke_fix_merge" });
    const shown: GateCall = { ...call, input: { ...call.input, gate, options: buttons, gate_html: drawGateCard(gate) } };
    const { answer: rawAnswer } = await deps.ask(shown);
    const answer = rawAnswer.trim();
    const verdict = classifyAnswer(answer);
    recordGateAnswered({ convId: store.convId, kind: kindOfAnswer(gate), result: answer ? "answered" : "skipped", options: buttons, answer, verdict: isMergeDecision(gate) ? verdict : null });
    const card = createSystemCard(resolvedGateCard(gate, answer, store.messages));
    card.displayOnly = true;
    store.messages.push(card);
    update({ operation: "gate_close", choice: cut(answer || "Échap", 160) });
    void writeGateVerdictForGate({ gate, answer, convId: store.convId, fallbackProjectPath: store.projectPath }, files()).then((result) => {
      recordVerdictWritten(store.convId, result);
      const notice = verdictNotice(result);
      if (notice) store.messages.push(createSystemCard(notice));
    });
    if (isRefusalAnswer(gate, answer)) {
      store.chatState = "idle";
      deps.stop();
    }
    return { answer };
  }

  return { requestUserChoice };
}
