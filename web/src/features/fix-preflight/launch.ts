// `/ke-fix <id8>` after its preflight: a fresh start opens the prepared worktree and seeds the
// session; a parked fix is reattached and its merge card posed again.
import { invoke } from "$lib/bridge";
import { createSystemCard, createSystemMessage, renameConversation, type TranscriptMessage } from "$features/chat";
import { setRunBashCwd, type LoopToolCall } from "$features/agent-loop";
import { normalizeProjectPath } from "$features/projects";
import { blankStep, createTimelineCard, parseTimedLines, timelineCardText, type StepNode, type TimelineCardModel } from "$features/timeline";
import { bindLaunch } from "$features/context-build";
import { loadProofImages, loadProofShots, missingProofLine, postProofImagesCard, queueResumeHandover, resumeHandoverText, reworkHandoverText, journalProofBody, type FixScratch } from "$features/parked-fix";
import { loadPart } from "$lib/ui";
import { fixRepositoryFor, repairGates } from "$features/fix-gates";
import { causeAsOneLine, causeLine } from "./diagnosis";
import { readLaunchUuid } from "./command";
import { proofStateLine, type KeFixResume } from "./resume";
import { runBashWithProgress, type PreflightOutcome, type StepRunResult } from "./run";
import { freshStartRows, readResumeProgress, readStepMarkers, renderFixStartCard, resumeRows, type FixStartCardState } from "./startCard";
import { shellQuote } from "./shellQuote";
import { leaveEssai } from "./trial";

export interface FixStartStore {
  convId: string;
  projectPath: string;
  runBashCwd: string | null;
  keFixExecutor: boolean;
  messages: TranscriptMessage[];
  pendingBashContext: string[];
  pendingUserChoice?: unknown;
}

export interface LaunchContext {
  chatStore: FixStartStore;
  currentProjectPath(): string;
  openProjectByPathAndWait(path: string): Promise<void>;
  runKeFixAutoPreflight(command: string, onProgress: (text: string) => void): Promise<PreflightOutcome>;
  requestToolUserChoice(call: LoopToolCall): Promise<{ answer?: string; invalid_call?: string }>;
  sessionStateUpdate?(convId: string, op: Record<string, unknown>): Promise<unknown>;
  sessionStateRead?(convId: string): Promise<Record<string, unknown> | null>;
  runStep?(a: Parameters<typeof runBashWithProgress>[0]): Promise<StepRunResult>;
  sleep?(ms: number): Promise<void>;
  now?(): number;
}

export const LAUNCH_TEXTS = {
  stopped: "Arrêté avant le premier appel du modèle.",
  interrupted: "❌ Phase 1 automatique interrompue avant appel IA.",
  noWorktree: "Worktree préparé absent.",
  notProject: "❌ Phase 1 automatique interrompue : le worktree préparé n’est pas devenu le projet actif.",
  notAdopted: (e: string) => `❌ Phase 1 automatique interrompue : ${e}.`,
  notPublished: (m: string) => `❌ Phase 1 automatique interrompue : impossible de publier §2.0 (${m}).`,
  worktreeMismatch: "worktree non adopté — Le worktree ne correspond pas au projet de la conversation",
  cardMissing: "la carte n’est pas apparue en 60 s",
} as const;

const PROJECT_WAIT_MS = 45_000;
const PROJECT_POLL_MS = 250;
const SLOT_LIMIT_MS = 5 * 60_000;
const CARD_CHECKS = 300;
const CARD_POLL_MS = 200;

const errText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

/** Same path once backslashes are slashes and trailing slashes gone; a drive path ignores case. */
export function samePath(a: string, b: string): boolean {
  const norm = (p: string) => {
    const s = p.replace(/\\/g, "/").replace(/\/+$/, "");
    return /^[A-Za-z]:\//.test(s) ? s.toLowerCase() : s;
  };
  return norm(a) === norm(b);
}

/** The shell of the conversation works in the worktree, once it is the conversation's project. */
export function adoptWorktree(store: FixStartStore, worktree: string): string | null {
  const path = normalizeProjectPath(worktree);
  if (!samePath(path, store.projectPath)) return LAUNCH_TEXTS.worktreeMismatch;
  store.runBashCwd = path;
  setRunBashCwd(store.convId, path);
  return null;
}

export function parseBranchLine(block: string): { branch: string; id8: string } | null {
  const m = /BRANCH=(is\/[^\s<]+)/.exec(block);
  if (!m) return null;
  const id8 = /^is\/(?:\d+-)?.+-([0-9a-f]{8})$/.exec(m[1]!)?.[1];
  return id8 ? { branch: m[1]!, id8 } : null;
}

export async function postedReferencesBlock(convId: string, read: (convId: string) => Promise<Record<string, unknown> | null> = readSessionState): Promise<string> {
  try {
    const doc = await read(convId);
    const refs = Array.isArray(doc?.references) ? (doc.references as Array<{ path?: unknown }>) : [];
    const paths = refs.map((r) => (typeof r?.path === "string" ? r.path.trim() : "")).filter(Boolean);
    if (!paths.length) return "";
    const n = paths.length;
    return (
      "\n" +
      [
        `<ke_fix_refs_posees count="${n}">`,
        `REFS_DEJA_POSEES=${n} (session_state.references, RELU après écriture) — §2.0.3bis est SATISFAIT : ne PAS les ré-ajouter par add_reference.`,
        ...paths.map((p) => `  - ${p}`),
        "</ke_fix_refs_posees>",
      ].join("\n")
    );
  } catch {
    return "";
  }
}

export const slotStartCommand = (worktree: string, slot: number): string =>
  `cd ${shellQuote(worktree)} && KELVRA_NO_SLOT_SYNC=1 ./scripts/dev-ready.sh --slot=${slot} --timeout=1800`;

export function parseBuildMarkers(output: string, firstSeen: Map<string, number>, now = Date.now()): StepNode[] {
  const nodes = new Map<string, StepNode>();
  for (const line of output.split(/\r?\n/)) {
    const m = /^::ke-build:: raw_step=(\S+) status=(\S+)(?: duration=(\d+(?:\.\d+)?))?/.exec(line);
    if (!m) continue;
    const step = m[1]!;
    const state = m[2] === "done" || m[2] === "failed" || m[2] === "skipped" ? m[2] : "running";
    if (!firstSeen.has(step)) firstSeen.set(step, now);
    const durationMs = m[3] !== undefined && state !== "running" ? Number(m[3]) * 1000 : null;
    nodes.set(step, node(`slot-${step}`, step, "", state, { startedAtMs: firstSeen.get(step)!, durationMs }));
  }
  return [...nodes.values()];
}

async function readSessionState(convId: string): Promise<Record<string, unknown> | null> {
  return invoke<Record<string, unknown> | null>("session_state_read", { convId });
}

const node = (id: string, label: string, sub: string, state: StepNode["state"], more: Partial<StepNode> = {}): StepNode => ({ ...blankStep(id, label), sub, state, ...more });

const capitalize = (s: string): string => (s ? s[0]!.toUpperCase() + s.slice(1) : s);

/** Runs the preflight and hands the model its text, or answers null when the send must stop. */
export async function launchKeFix(command: string, ctx: LaunchContext): Promise<string | null> {
  const store = ctx.chatStore;
  const now = ctx.now ?? (() => Date.now());
  const sleep = ctx.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));
  const update = ctx.sessionStateUpdate ?? ((convId, op) => invoke("session_state_update", { convId, op }));
  const started = now();
  // The command's own id8: its first word of eight hex digits after "bash".
  const id8 = /\bbash\s.*?(?:^|\s)([0-9a-f]{8})(?=\s|$)/i.exec(command)?.[1]?.toLowerCase() ?? "—";

  const card: FixStartCardState = { id8, command, startMs: started, elapsed: "0 s", rows: freshStartRows(new Map(), false, started / 1000, started / 1000), finished: false, resumed: false, failure: null };
  const message = createSystemCard(renderFixStartCard(card));
  store.messages = [...store.messages, message];
  const rewrite = (patch: Partial<TranscriptMessage>) => {
    store.messages = store.messages.map((m) => (m.id === message.id ? ({ ...m, ...patch } as TranscriptMessage) : m));
  };
  let progressText = "";
  const refresh = (finished: boolean) => {
    const t = now();
    card.elapsed = `${Math.max(0, Math.floor((t - started) / 1000))} s`;
    card.finished = finished;
    const resume = readResumeProgress(progressText);
    card.resumed = resume !== null;
    card.rows = resume ? resumeRows(resume, finished, t) : freshStartRows(readStepMarkers(progressText), finished, t / 1000, started / 1000);
    rewrite({ content: renderFixStartCard(card) });
  };

  const outcome = await ctx.runKeFixAutoPreflight(command, (text) => {
    progressText = text;
    refresh(false);
  });
  const finalProgress = outcome.progress.join("\n");
  if (finalProgress) progressText = [progressText, finalProgress].join("\n");
  const failureText = (): string => {
    const cause = causeLine([outcome.progress.join("\n"), outcome.error ?? ""].join("\n"));
    return cause ? causeAsOneLine(cause) : LAUNCH_TEXTS.stopped;
  };
  const failWith = (text: string): null => {
    card.failure = failureText();
    refresh(true);
    store.messages = [...store.messages, createSystemMessage(text)];
    return null;
  };

  if (outcome.resumed) return resumeParkedFix(outcome.resumed, ctx, { message, started, rewrite, now, sleep, update });

  // A fresh start.
  if (outcome.error || !outcome.preparedWorktree) {
    const error = outcome.error ?? "";
    if (error.trimStart().startsWith("❌")) return failWith(error);
    return failWith(`${LAUNCH_TEXTS.interrupted}\n\n${error || LAUNCH_TEXTS.noWorktree}`);
  }
  const worktree = outcome.preparedWorktree;
  const handoverStart = now();
  progressText += `\n::ke-fix1:: step=handover status=start started_at=${Math.floor(handoverStart / 1000)}`;
  refresh(false);

  await ctx.openProjectByPathAndWait(worktree);
  const deadline = now() + PROJECT_WAIT_MS;
  while (!samePath(ctx.currentProjectPath(), worktree) && now() < deadline) await sleep(PROJECT_POLL_MS);
  if (!samePath(ctx.currentProjectPath(), worktree)) return failWith(LAUNCH_TEXTS.notProject);
  store.projectPath = ctx.currentProjectPath();
  const adopted = adoptWorktree(store, worktree);
  if (adopted) return failWith(LAUNCH_TEXTS.notAdopted(adopted));

  try {
    const branch = parseBranchLine(outcome.backendBlock);
    if (branch) {
      await checked(update(store.convId, { operation: "set_field", field: "id8", value: branch.id8 }));
      await checked(update(store.convId, { operation: "set_field", field: "nom", value: branch.branch }));
      renameConversation(store.convId, branch.branch, "seed");
    }
    for (const ref of outcome.references) await checked(update(store.convId, { operation: "add_reference", path: ref.path, note: ref.note }));
    await checked(update(store.convId, { operation: "set_field", field: "phase", value: "2.0" }));
  } catch (err) {
    return failWith(LAUNCH_TEXTS.notPublished(errText(err)));
  }
  const launchId = readLaunchUuid(command);
  if (launchId) bindLaunch(store.convId, launchId);

  const seconds = Math.max(0, Math.floor((now() - handoverStart) / 1000));
  progressText += `\n::ke-fix1:: step=handover status=done duration=${seconds}`;
  refresh(true);
  return outcome.backendBlock + (await postedReferencesBlock(store.convId, ctx.sessionStateRead));
}

/** A session-state reply that reports an error is a failure. */
async function checked(reply: Promise<unknown>): Promise<void> {
  const r = (await reply) as { is_error?: boolean; content?: string } | null;
  if (r && r.is_error === true) throw new Error(r.content ?? "session_state_update en erreur");
}

interface ResumeRun {
  message: TranscriptMessage;
  started: number;
  rewrite(patch: Partial<TranscriptMessage>): void;
  now(): number;
  sleep(ms: number): Promise<void>;
  update(convId: string, op: Record<string, unknown>): Promise<unknown>;
}

async function resumeParkedFix(r: KeFixResume, ctx: LaunchContext, run: ResumeRun): Promise<string | null> {
  // The fix start loads the gate checks with itself; the await only happens outside it.
  const { summarizeExitLines, mergeRefusalText, parkedGateAction, onGateProgress, validatorChecklist, formRefusalReason } = repairGates.loaded ?? (await loadPart(repairGates));
  const store = ctx.chatStore;
  const id8 = r.id8 || "—";
  store.keFixExecutor = false;
  const proofMode = typeof r.gate?.proof_mode === "string" ? r.gate.proof_mode : "";
  const needsSlot = !!r.worktree && r.slot !== null && !r.slot_live && proofMode !== "journal";
  const preflightEnd = run.now();
  const initial: TimelineCardModel = {
    icon: "🚦",
    title: `Reprise ${id8}`,
    context: r.slot !== null ? `preuve : slot ${r.slot}` : null,
    startedAtMs: run.started,
    endedAtMs: null,
    failure: null,
    details: [proofStateLine(r), ...r.steps].filter((l): l is string => !!l),
    nodes: [
      node("preflight", "Préflight", "uifx-preflight.sh", "done", {
        startedAtMs: run.started,
        endedAtMs: preflightEnd,
        children: [node("resume-script", "ke-fix-resume-ready.py", `${id8} · preuve ${r.proof || "?"}`, "done", { durationMs: r.total_s * 1000, children: parseTimedLines(r.steps) })],
      }),
      r.parked ? node("worktree", "Fix garé, pas de worktree", r.branch, "skipped") : node("worktree", "Ouverture du worktree", "", "pending"),
      node("session", "Rattachement du fix", "session_state_update · id8, nom, phase 3.1", "pending"),
      ...(needsSlot ? [node("slot", `Démarrage du slot ${r.slot}`, "dev-ready.sh", "pending")] : []),
      node("carte", "Pose de la carte de merge", "ask_user", "pending", {
        children: [
          node("forme", "Contrôle de forme de la gate", "keFixGate", "pending"),
          r.parked
            ? node("validation", "ke-fix-merge-finalize.sh --validate-only", "reporté au merge : fix garé, sans worktree", "skipped")
            : node("validation", "ke-fix-merge-finalize.sh --validate-only", "validateur de main", "pending"),
          node("affichage", "Affichage de la carte", "", "pending"),
        ],
      }),
    ],
  };
  // Every change rewrites the same message: the card and its text form.
  const timeline = createTimelineCard(
    initial,
    (card) => run.rewrite({ content: timelineCardText(card, run.now()), timelineCard: card, format: undefined } as Partial<TranscriptMessage>),
    run.now,
  );
  const failTimeline = (text: string) =>
    timeline.fail(
      capitalize(summarizeExitLines(text)),
      text.split(/\r?\n/).map((l) => l.trim()).filter(Boolean),
    );

  // The fix's fields, best effort: the first error stops them silently.
  try {
    for (const [field, value] of [["id8", r.id8], ["nom", r.about.title || r.branch], ["bug", r.about.bug ?? ""], ["fix", r.about.fix ?? ""]] as const) {
      if (value) await checked(run.update(store.convId, { operation: "set_field", field, value }));
    }
  } catch {
    /* the resume goes on without them */
  }

  if (!r.gate) {
    if (r.recapture) {
      const note = r.why.startsWith("garage refusé")
        ? `${r.why} → l'agent les lève`
        : /conflit dans (\d+) fichier/.test(r.why)
          ? (() => {
              const n = Number(/conflit dans (\d+) fichier/.exec(r.why)![1]);
              return `conflit avec main (${n} ${n === 1 ? "fichier" : "fichiers"}) → l'agent rejoue le fix`;
            })()
          : `${summarizeExitLines(r.why)} → l'agent refait la preuve`;
      const handing = r.why.startsWith("fix à rejouer") ? "rejeu confié" : r.why.startsWith("garage refusé") ? "refus confiés" : "recapture confiée";
      timeline.fail(capitalize(note), [`${r.why} → ${handing} à l'agent`]);
      return r.recapture;
    }
    if (r.next) {
      timeline.fail(capitalize(`${summarizeExitLines(r.why)} → l'agent décide`), [`${r.why} → décision confiée à l'agent`]);
      return r.next;
    }
    failTimeline(r.why || "gate non reconstruite depuis le scratch");
    return null;
  }

  if (r.worktree) {
    timeline.begin("worktree");
    await ctx.openProjectByPathAndWait(r.worktree);
    store.projectPath = ctx.currentProjectPath();
    const adopted = adoptWorktree(store, r.worktree);
    if (adopted) {
      failTimeline(adopted);
      return null;
    }
    timeline.end("worktree");
  }
  timeline.begin("session");
  await run.update(store.convId, { operation: "set_field", field: "phase", value: "3.1" }).catch(() => undefined);
  timeline.end("session");

  if (needsSlot && r.slot !== null) {
    timeline.begin("slot");
    const seen = new Map<string, number>();
    const ready = new RegExp(`✅ dev slot ${r.slot} (?:déjà )?prêt`);
    const runStep = ctx.runStep ?? ((a) => runBashWithProgress(a));
    const res = await runStep({
      command: slotStartCommand(r.worktree, r.slot),
      projectPath: store.projectPath,
      convId: store.convId,
      timeoutMs: SLOT_LIMIT_MS,
      stopWhen: (out) => ready.test(out),
      onProgress: (out) => timeline.setChildren("slot", parseBuildMarkers(out, seen, run.now())),
    });
    if (!res.ok) {
      const last = res.output
        .split(/\r?\n/)
        .map((l) => l.trim())
        .filter((l) => l && !l.startsWith("::") && !l.startsWith("⚠️ `cd` redondant"))
        .at(-1);
      failTimeline(
        res.detached
          ? `slot ${r.slot} toujours en démarrage après ${Math.round(SLOT_LIMIT_MS / 60_000)} min (compilation ?) — relancer /ke-fix ${id8} quand il répond`
          : `slot ${r.slot} non démarré — ${last ?? "dev-ready.sh en échec"}`,
      );
      return null;
    }
    timeline.end("slot");
  }

  timeline.begin("carte");
  const gate: Record<string, unknown> = { ...r.gate };
  if (r.retouch) gate.retouch = r.retouch;
  const input: Record<string, unknown> = { question: "Merger sur main ?", gate };
  const call: LoopToolCall = { id: `app-resume-gate-${crypto.randomUUID()}`, name: "ask_user", input };
  const { images, missing } = await loadProofImages(id8, r.proof_images);
  const waiver = typeof r.gate.proof_before_waiver === "string" ? r.gate.proof_before_waiver : null;
  const warning = missingProofLine(missing, waiver);
  const shots: Record<string, string> = {};
  for (const i of images) shots[i.label] = i.imgId;
  // The capture of the state the fix started from, shown on the card beside before and after.
  const { origin } = await loadProofShots({ origin: r.proof_images.origin });
  if (origin) shots.origin = origin;
  input.proof_shots = shots;
  if (r.checkout) input.checkout = r.checkout;
  input.reviews = r.reviews;
  const journal = journalProofBody(r.gate as FixScratch);

  const stopProgress = onGateProgress(call, (e) => {
    if (e.phase === "begin") return timeline.begin(e.step);
    if (e.step === "validation" && e.output !== undefined)
      timeline.setChildren("validation", validatorChecklist(e.output, e.ok !== false).map((c) => node(c.id, c.label, c.sub, c.state)));
    if (e.step === "forme" && e.ok === false && e.output) timeline.note("forme", formRefusalReason(e.output));
    timeline.end(e.step, e.ok === false ? "failed" : "done");
  });

  let invalid: string | null = null;
  let answered = false;
  void ctx
    .requestToolUserChoice(call)
    .then(async (reply) => {
      if (reply.invalid_call) {
        invalid = reply.invalid_call;
        return;
      }
      answered = true;
      postProofImagesCard(store, id8, images, warning, journal);
      store.messages = [...store.messages];
      if (!(r.parked && parkedGateAction(r.gate as never, reply.answer ?? "") === "merge"))
        await leaveEssai(id8, { chatStore: store, toolRoot: fixRepositoryFor(store.convId, store.projectPath), targetRepository: fixRepositoryFor(store.convId, store.projectPath) }).catch(() => null);
    })
    .catch((err: unknown) => void (invalid = errText(err)));

  let shown = false;
  for (let i = 0; i < CARD_CHECKS && invalid === null && !answered; i++) {
    const pending = store.pendingUserChoice as { toolCall?: { id?: string } } | null | undefined;
    if (pending?.toolCall?.id === call.id) {
      shown = true;
      break;
    }
    await run.sleep(CARD_POLL_MS);
  }
  stopProgress();
  const error = invalid ?? (shown || answered ? null : LAUNCH_TEXTS.cardMissing);
  if (error) {
    failTimeline(error);
    return mergeRefusalText(id8, error, r.parked);
  }
  timeline.begin("affichage");
  timeline.end("affichage");
  timeline.end("carte");
  timeline.close();
  const facts = { id8, branch: r.branch, worktree: r.worktree, slot: r.slot, checkout: r.checkout, retouch: r.retouch };
  const scratch = r.gate as FixScratch;
  queueResumeHandover(store, r.retouch ? reworkHandoverText(scratch, facts) : resumeHandoverText(scratch, facts));
  return null;
}
