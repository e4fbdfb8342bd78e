// "/ke-replay" of a tab: a picker over the repair bench's frozen scenarios, and a launcher that
// replays one into a development slot through the bench script and reports what it did.
import { homeDir, invoke } from "$lib/bridge";
import { createSystemMessage, type TranscriptMessage } from "$features/chat";
import { refreshUnsafeBash, runBashCwdOf } from "$features/agent-loop";
import { requestNoSandboxConsent } from "$features/agent-guards";
import { normalizeProjectPath } from "$features/projects";
import { fuzzyScore } from "$features/send-flow";
import { shellQuote } from "$features/fix-preflight";

export interface ReplayScenario {
  name: string;
  kind: string;
  description: string;
  slot: number | "dev" | null;
  messages: number | null;
  conv_id: string | null;
  frozen_at: string | null;
}

/** What the launcher reads and writes of a tab's chat store. */
export interface ReplayStore {
  convId: string;
  projectPath: string;
  runBashCwd: string | null;
  inputText: string;
  messages: TranscriptMessage[];
}

export interface ReplayContext {
  store: ReplayStore;
  inputEl?: () => HTMLTextAreaElement | undefined;
  clearSlashSuggestions?: () => void;
}

const REPLAY_TIMEOUT_MS = 180_000;
const text = (v: unknown): string => (typeof v === "string" ? v.trim() : "");
const orNull = <T>(v: unknown, ok: (v: unknown) => v is T): T | null => (ok(v) ? v : null);
const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isString = (v: unknown): v is string => typeof v === "string";

/** The scenarios of an index file's text; an unreadable or invalid index lists none. */
export function parseReplayIndex(raw: string): ReplayScenario[] {
  let list: unknown;
  try {
    list = (JSON.parse(raw) as { scenarios?: unknown } | null)?.scenarios;
  } catch {
    return [];
  }
  if (!Array.isArray(list)) return [];
  return list
    .filter((e): e is Record<string, unknown> => e !== null && typeof e === "object")
    .map((e) => ({
      name: text(e.name),
      kind: text(e.kind),
      description: text(e.description),
      slot: isNumber(e.slot) ? e.slot : e.slot === "dev" ? ("dev" as const) : null,
      messages: orNull(e.messages, isNumber),
      conv_id: orNull(e.conv_id, isString),
      frozen_at: orNull(e.frozen_at, isString),
    }))
    .filter((s) => s.name !== "");
}

export async function loadReplayScenarios(): Promise<ReplayScenario[]> {
  try {
    const home = (await homeDir()).replace(/\/+$/, "");
    const path = `${home}/.kelvra/ke-replay/index.json`;
    if ((await invoke<boolean>("plugin:fs|exists", { path })) !== true) return [];
    return parseReplayIndex(await invoke<string>("plugin:fs|read_text_file", { path }));
  } catch {
    return [];
  }
}

/** Ranked by the better fuzzy score of name and kind; an empty query keeps every scenario in order. */
export function filterScenariosByQuery(scenarios: readonly ReplayScenario[], query: string): ReplayScenario[] {
  const q = query.trim();
  if (!q) return [...scenarios];
  const scored: Array<{ s: ReplayScenario; score: number }> = [];
  for (const s of scenarios) {
    const score = Math.min(fuzzyScore(s.name, q), fuzzyScore(s.kind, q));
    if (Number.isFinite(score)) scored.push({ s, score });
  }
  return scored.sort((x, y) => x.score - y.score).map((x) => x.s);
}

export { shellQuote };

/** The replay picker's line under a scenario's name: where it was frozen, its size, its description. */
export function scenarioLabel(s: Pick<ReplayScenario, "slot" | "messages" | "description">): string {
  return [
    s.slot === "dev" ? "origine : app quotidienne" : typeof s.slot === "number" ? `slot ${s.slot}` : "",
    s.messages !== null ? `${s.messages} messages` : "",
    s.description,
  ]
    .filter(Boolean)
    .join(" · ");
}

export const replayCommand = (name: string): string =>
  `KE_REPLAY_DETACH=1 KE_REPLAY_HOST_SLOT=0 python3 scripts/banc-replay.py replay ${shellQuote(name)}`;

const AFTER =
  "si c’est celui-ci, cette carte disparaîtra et l’app reviendra avec le scénario chargé ; sinon la fenêtre du slot cible passera au premier plan, au point de rejeu.";
const AUTO_TARGET = ` Le slot cible sera choisi automatiquement (dernier slot où il a été rejoué, sinon le slot dédié au rejeu) puis rechargé : ${AFTER}`;

export function replayStartCard(s: ReplayScenario): string {
  const where =
    typeof s.slot === "number"
      ? `Le slot ${s.slot} va être rechargé : ${AFTER}`
      : (s.slot === "dev"
          ? "Ce scénario a été figé depuis l’app quotidienne : il ne peut pas y être restauré."
          : "Ce scénario ne dit pas dans quel coffre il a été figé.") + AUTO_TARGET;
  return `▶️ Rejeu du scénario **${s.name}** en cours…\n\n${where}`;
}

export const REPLAY_BUSY = (name: string): string =>
  `⏳ **Un rejeu est déjà en cours** — \`${name}\` n’a pas été lancé.\n\n` +
  "Deux rejeux simultanés visent le même coffre et s’annulent : attends que le slot ait rechargé, puis relance `/ke-replay`.";

export const REPLAY_NO_ROOT =
  "⛔ **Rejeu impossible** — la racine du dépôt qui fait tourner cette app est inconnue (slot lancé hors `dev.sh` ?) et aucun projet n’est ouvert dans cet onglet. Relance le slot par `./scripts/dev.sh --slot=N`, ou `/open` le dépôt qui porte `scripts/banc-replay.py`.";

export const REPLAY_UNSAFE_DISABLED =
  "⛔ **Rejeu impossible** — « Bash hors sandbox » est désactivé. Réglages › Avancé pour l’activer : un rejeu doit écrire dans le coffre des conversations, que le sandbox refuse par conception.";

export const REPLAY_NOT_AUTHORIZED =
  "⛔ **Rejeu annulé** — l’exécution hors sandbox n’a pas été autorisée : rien n’a été lancé.";

const cleanLine = (line: string): string =>
  line
    .replace(/^\s*ke-replay\s*:\s*REFUS\s*[—-]\s*/i, "")
    .replace(/^\s*[▸→]\s*/, "")
    .trim();

/** The verb's last word, with its refusal line first when it refused. */
export function replayOutputSummary(output: string): string {
  const lines = output.split("\n").filter((l) => l.trim() !== "");
  const last = lines.at(-1);
  if (last === undefined) return "";
  const lastClean = cleanLine(last);
  const refusal = lines.find((l) => /^ke-replay\s*:\s*REFUS/i.test(l.trim()));
  if (refusal === undefined) return lastClean;
  const refusalClean = cleanLine(refusal);
  return refusalClean === lastClean ? refusalClean : `${refusalClean}\n\n${lastClean}`;
}

interface EngagedLine {
  slot: string | null;
  pid: string | null;
  mode: string;
  log: string;
}

function engagedLine(output: string): EngagedLine | null {
  const line = output
    .split("\n")
    .filter((l) => l.includes("::ke-replay::") && l.includes("engaged=1"))
    .at(-1);
  if (line === undefined) return null;
  const field = (key: string) => new RegExp(`(?:^|\\s)${key}=(\\S+)`).exec(line)?.[1] ?? null;
  return { slot: field("slot"), pid: field("pid"), mode: field("mode") ?? "self", log: /(?:^|\s)log=(.*)$/.exec(line)?.[1]?.trim() ?? "" };
}

interface BashAnswer {
  stdout?: string;
  stderr?: string;
  exit_code?: number | null;
}

/** The result card of a finished run of the verb. */
export function replayResultCard(scenario: string, root: string, r: BashAnswer): string {
  const output = [r.stdout ?? "", r.stderr ?? ""].join("\n").trim();
  const engaged = engagedLine(output);
  if (engaged) {
    const target = engaged.slot ? `le slot ${engaged.slot}` : "le slot cible";
    const journal = `Journal (état relu, refus compris) : \`${engaged.log || "—"}\`` + (engaged.pid ? ` · PID ${engaged.pid}` : "");
    if (engaged.mode === "boot")
      return (
        `⏳ **Rejeu \`${scenario}\` armé** — ${target} n’était pas lancé : il démarre.\n\n` +
        `Rien à re-cliquer : le rejeu s’enchaîne tout seul dès que ${target} répond, puis sa fenêtre passe au premier plan avec la conversation au point de rejeu. Un démarrage à froid peut prendre plusieurs minutes ; s’il échoue, le journal le dit.\n\n` +
        journal
      );
    return (
      `▶️ **Rejeu \`${scenario}\` engagé** — ${target} recharge maintenant.\n\n` +
      `Le rejeu continue dans un processus détaché : cette carte disparaît avec le rechargement, et ${target} revient au premier plan avec la conversation au point de rejeu.\n\n` +
      journal
    );
  }
  const head = r.exit_code === 0 ? `♻️ **Scénario \`${scenario}\` rejoué**` : `⛔ **Rejeu refusé (code ${r.exit_code ?? "?"})** — lancé depuis \`${root}\``;
  const card = `${head}\n\n${replayOutputSummary(output) || "(le verbe n’a rien écrit)"}`;
  if (!output) return card;
  return (
    `${card}\n\n<details class="kereplay-verb-output"><summary>Détail technique (sortie du verbe)</summary>\n\n` +
    "```\n" +
    output +
    "\n```\n\n</details>"
  );
}

const messageOf = (err: unknown): string => (err instanceof Error ? err.message : String(err));

export class ReplayController {
  scenarios = $state.raw<ReplayScenario[]>([]);
  pickerOpen = $state(false);
  pickerItems = $state.raw<ReplayScenario[]>([]);
  pickerIndex = $state(0);
  running = $state(false);
  #ctx: ReplayContext;

  constructor(ctx: ReplayContext) {
    this.#ctx = ctx;
    void this.loadScenarios();
  }

  async loadScenarios(): Promise<ReplayScenario[]> {
    this.scenarios = await loadReplayScenarios();
    return this.scenarios;
  }

  filterScenariosByQuery(query: string): ReplayScenario[] {
    return filterScenariosByQuery(this.scenarios, query);
  }

  async openKeReplayPicker(query = ""): Promise<void> {
    this.#ctx.clearSlashSuggestions?.();
    this.pickerIndex = 0;
    this.pickerItems = this.filterScenariosByQuery(query);
    this.pickerOpen = true;
    await this.loadScenarios();
    this.pickerItems = this.filterScenariosByQuery(query);
    this.pickerIndex = Math.max(0, Math.min(this.pickerIndex, this.pickerItems.length - 1));
  }

  closeKeReplayPicker(): void {
    this.pickerOpen = false;
  }

  /** Launches the chosen scenario (the highlighted one by default). */
  async acceptKeReplayPick(scenario: ReplayScenario | undefined = this.pickerItems[this.pickerIndex]): Promise<void> {
    if (!scenario) return;
    const store = this.#ctx.store;
    store.inputText = "";
    this.closeKeReplayPicker();
    if (this.running) return this.#append(REPLAY_BUSY(scenario.name));
    this.running = true;
    try {
      const input = this.#ctx.inputEl?.();
      if (input) {
        input.style.height = "30px";
        input.focus();
      }
      this.#append(replayStartCard(scenario));
      const root = store.runBashCwd || runBashCwdOf(store.convId) || normalizeProjectPath(store.projectPath);
      this.#append(root ? await this.#run(scenario.name, root) : REPLAY_NO_ROOT);
    } finally {
      this.running = false;
    }
  }

  async #run(name: string, root: string): Promise<string> {
    const command = replayCommand(name);
    try {
      // Leaving the sandbox takes the switch or the user's one-time consent for this very command.
      let nonce: string | null = null;
      if (!(await refreshUnsafeBash())) {
        nonce = await requestNoSandboxConsent(command, root);
        if (!nonce) return REPLAY_NOT_AUTHORIZED;
      }
      const r = await invoke<BashAnswer>("exec_bash_no_sandbox", {
        args: {
          command,
          project_path: root,
          cwd: root,
          timeout_ms: REPLAY_TIMEOUT_MS,
          id: null,
          conv_id: this.#ctx.store.convId,
          promote_on_timeout: false,
          no_sandbox_nonce: nonce,
        },
      });
      return replayResultCard(name, root, r ?? {});
    } catch (err) {
      const message = messageOf(err);
      return message.startsWith("unsafe_disabled") ? REPLAY_UNSAFE_DISABLED : `⛔ **Rejeu impossible** — ${message}`;
    }
  }

  #append(card: string): void {
    const store = this.#ctx.store;
    store.messages = [...store.messages, createSystemMessage(card)];
  }
}
