// The slash commands of a tab: the parser bound to the project's skill commands, the handlers of
// the commands the page runs itself, and their live application while a reply streams.
import { invoke } from "$lib/bridge";
import { flavor as currentFlavor } from "$lib/flavor";
import { fuzzyFilter } from "$lib/fuzzy";
import { settings } from "$lib/settings";
import { createErrorMessage, createSystemCard, createSystemMessage, createToolMessage, createUserMessage, isBusyState, type TranscriptMessage } from "$features/chat";
import { exportConversationMarkdown } from "$features/payload-dumps";
import type { SlashCommand as SendCommand } from "$features/send-flow";
import { skillsStore } from "$features/skills";
import {
  closeSlashMenu,
  isRepairWorkflowSkill,
  isResetCommand,
  parseSlashCommand,
  REPAIR_FIX_SKILLS,
  skillsToSlashCommands,
  slashHelpText,
  type Flavor,
  type ParsedSlashCommand,
  type SlashCommand,
  type SlashRange,
} from "$features/slash-commands";

/** The skill commands of a project, once its catalogue is the one loaded. */
export const projectSkillCommands = (projectPath: string): SlashCommand[] =>
  skillsStore.projectKey === projectPath ? skillsToSlashCommands(skillsStore.catalog) : [];

export interface ConversationListEntry {
  convId: string;
  title: string;
  messageCount: number;
  savedAt: number;
  lastMessageAt: number;
  starred: boolean;
  archived?: boolean;
  model?: string;
  titleSource?: string;
}

export interface ProjectCandidate {
  label: string;
  path: string;
}

/** The tab's store as the handlers read and write it. */
export interface SlashStore {
  convId: string;
  messages: TranscriptMessage[];
  inputText: string;
  slashSuggestions: SlashCommand[];
  slashIndex: number;
  slashQuery: string;
  slashRange: SlashRange | null;
  showHistory: boolean;
  trustMode: boolean;
  availableModels: any[];
  selectedModel: string;
  chatState: string;
  sendInFlight: boolean;
  projectPath: string;
}

export interface SlashRunnerDeps {
  store: SlashStore;
  flavor?: Flavor;
  skillCommands(): SlashCommand[];
  newConversation(): void;
  loadConversationFromHistory(convId: string): Promise<unknown> | void;
  listConversations(): Promise<ConversationListEntry[]>;
  renameConversation(convId: string, title: string): Promise<unknown> | void;
  openModelPicker(filter: string): void;
  selectModel(id: string, forced: boolean): void;
  openOpenProjectPicker(filter: string): void;
  acceptOpenProjectPick(pick: ProjectCandidate): void;
  openProjectCandidates(): ProjectCandidate[];
  currentProjectPath(): string;
  emitApiEventSafe(name: string, data: Record<string, unknown>): void;
  runPeek(input: Record<string, unknown>, projectPath: string, convId: string): Promise<{ output: string; isError: boolean; html?: string; images?: unknown[] }>;
  dispatch(event: string, detail?: unknown): void;
  /** Marks the streaming reply as finished before a live command runs. */
  finishStreamingReply?(): void;
  /** `/ke-takeover`: another open conversation resumed in a new tab. */
  takeover?(args: string): Promise<void>;
  /** Handlers of the developer flavor's page commands, by name; a text answered is shown as a card. */
  devCommands?: Record<string, (args: string) => unknown>;
}

export const TRUST_DEFAULT_KEY = "zentrova.trustDefault";

export const SLASH_TEXTS = {
  trustUsage: "Usage : `/trust [on|off|status]` · `/trust default [on|off|status]`",
  trustDefaultOff: "🔒 Trust défaut : **off**",
  trustDefaultOn: "🔓 **Trust défaut activé** — toute nouvelle conversation démarrera en trust mode. Désactiver : `/trust default off`.",
  trustSessionOff: "🔒 Trust session : **off**",
  trustSessionOn:
    "🔓 **Trust session activé** — tous les write tools (`edit_file`, `create_file`, `run_bash`), l'escalade sandbox ET le consent d'accès filesystem hors projet seront auto-approuvés sans modal jusqu'au prochain `/new` ou `/trust off`. La deny-list (secrets : `.env`, `.ssh`, clés) reste refusée.",
  trustDefaultHint: "💡 Pour activer ce mode par défaut sur toutes les nouvelles conversations : `/trust default on`.",
  resumeHeader: "Conversations restaurables :",
  resumeUsage: "Usage : `/resume 1`, `/resume <titre>` ou `/resume <convId>`.",
  resumeNone: "Aucune conversation enregistrée.",
  resumeNoMatch: (arg: string) => `Aucune conversation ne matche \`${arg}\`.`,
  renameUsage: "Usage : `/rename <nouveau titre>`",
  renamed: (title: string) => `✎ Conversation renommée : **${title}**`,
  renameUnsaved: "Conversation pas encore sauvegardée — envoyez un message d'abord.",
  modelChanged: (name: string, id: string) => `Modèle changé : **${name}** (\`${id}\`)`,
  modelNoMatch: (arg: string) => `Aucun modèle ne matche \`${arg}\`.`,
  peekNeedsProject: "⚠️ Ouvre un projet pour utiliser /peek",
  peekFailed: (message: string) => `peek échoué : ${message}`,
} as const;

const onOff = (on: boolean) => `**${on ? "on" : "off"}**`;
const errText = (err: unknown) => (err instanceof Error ? err.message : String(err));
const fold = (s: string) => s.trim().toLowerCase().normalize("NFD").replace(/\p{M}/gu, "");
export const DEFAULT_CONVERSATION_TITLE = "Nouvelle conversation";

export function readTrustDefault(): boolean {
  try {
    return settings.getItem(TRUST_DEFAULT_KEY) === "1";
  } catch {
    return false;
  }
}

function writeTrustDefault(on: boolean): void {
  if (on) settings.setItem(TRUST_DEFAULT_KEY, "1");
  else settings.removeItem(TRUST_DEFAULT_KEY);
}

/** The saved conversations with messages, starred first, then the newest message first. */
export function sortConversationList(rows: readonly Partial<ConversationListEntry>[]): ConversationListEntry[] {
  return rows
    .filter((r): r is Partial<ConversationListEntry> & { convId: string } => typeof r?.convId === "string" && Number(r.messageCount ?? 0) > 0)
    .map((r) => ({
      ...r,
      convId: r.convId,
      title: r.title || DEFAULT_CONVERSATION_TITLE,
      messageCount: Number(r.messageCount ?? 0),
      savedAt: Number(r.savedAt ?? 0),
      lastMessageAt: Number(r.lastMessageAt ?? r.savedAt ?? 0),
      starred: r.starred === true,
    }))
    .sort((a, b) => Number(b.starred) - Number(a.starred) || b.lastMessageAt - a.lastMessageAt);
}

export type ResumeResolution =
  | { kind: "load"; conv: ConversationListEntry }
  | { kind: "list"; entries: ConversationListEntry[] }
  | { kind: "none" }
  | { kind: "no-match"; arg: string };

export function resolveResume(list: readonly ConversationListEntry[], rawArg: string): ResumeResolution {
  const arg = rawArg.trim();
  if (!list.length && !arg) return { kind: "none" };
  if (!arg) return { kind: "list", entries: [...list] };
  if (/^[1-9][0-9]*$/.test(arg) && Number(arg) <= list.length) return { kind: "load", conv: list[Number(arg) - 1]! };
  const byId = list.find((c) => c.convId === arg);
  if (byId) return { kind: "load", conv: byId };
  const wanted = fold(arg);
  const matches = list.filter((c) => fold(c.title).includes(wanted));
  if (matches.length === 1) return { kind: "load", conv: matches[0]! };
  if (!matches.length) return list.length ? { kind: "no-match", arg } : { kind: "none" };
  return { kind: "list", entries: matches };
}

export function resumeCard(entries: readonly ConversationListEntry[], currentConvId: string): string {
  const lines = entries.slice(0, 10).map((c, i) => `${i + 1}. **${c.title}** — ${c.messageCount} msg${c.convId === currentConvId ? " · actif" : ""}`);
  return [SLASH_TEXTS.resumeHeader, ...lines, "", SLASH_TEXTS.resumeUsage].join("\n");
}

export type TrustOutcome = {
  /** The new session value, when it changes. */
  session?: boolean;
  /** The new default value, when it changes. */
  default?: boolean;
  notice?: string;
  card?: string;
};

/** What `/trust` does with its words; a word it does not know changes nothing. */
export function trustCommand(args: string, session: boolean, defaultOn: boolean): TrustOutcome {
  const words = args.trim().split(/\s+/).filter(Boolean).map((w) => w.toLowerCase());
  if (words[0] === "default") {
    const second = words[1];
    if (words.length > 2) return { notice: SLASH_TEXTS.trustUsage };
    if (second === "off") return { default: false, notice: SLASH_TEXTS.trustDefaultOff };
    if (second === "status" || second === undefined) return { notice: `Trust défaut : ${onOff(defaultOn)}` };
    if (second === "on") return { default: true, card: SLASH_TEXTS.trustDefaultOn };
    return { notice: SLASH_TEXTS.trustUsage };
  }
  const word = words.join(" ");
  if (word === "off") return { session: false, notice: SLASH_TEXTS.trustSessionOff };
  if (word === "status") return { notice: `Trust session : ${onOff(session)} · Trust défaut : ${onOff(defaultOn)}` };
  if (word === "" || word === "on") {
    const hint = !session && !defaultOn ? `\n\n${SLASH_TEXTS.trustDefaultHint}` : "";
    return { session: true, card: SLASH_TEXTS.trustSessionOn + hint };
  }
  return { notice: SLASH_TEXTS.trustUsage };
}

const displayName = (m: any): string => (typeof m?.display_name === "string" && m.display_name ? m.display_name : String(m?.id ?? ""));

export const filterModelsByQuery = (models: readonly any[], query: string): any[] => fuzzyFilter(models, query, (m) => [displayName(m), String(m?.id ?? "")]);
export const filterOpenProjectsByQuery = (candidates: readonly ProjectCandidate[], query: string): ProjectCandidate[] =>
  fuzzyFilter(candidates, query, (c) => [c.label, c.path]);

/** The parsed command in the form the send flow takes. */
export function toSendCommand(parsed: ParsedSlashCommand): SendCommand {
  const cmd = parsed.cmd;
  const out: SendCommand = { name: cmd.name, args: parsed.args, forwardToLLM: cmd.forwardToLLM === true, span: { start: parsed.start, end: parsed.end } };
  if (cmd.skillPath !== undefined) out.skillPath = cmd.skillPath;
  if (cmd.projectRoot !== undefined) out.projectRoot = cmd.projectRoot;
  if (parsed.renamedFrom !== undefined) out.formerName = parsed.renamedFrom;
  if (cmd.skillPath && isRepairWorkflowSkill(cmd.name)) {
    out.needsProject = true;
    if (REPAIR_FIX_SKILLS.has(cmd.name.slice(1))) out.targetsDesktopRepo = true;
  }
  return out;
}

export function createSlashRunner(deps: SlashRunnerDeps) {
  const store = deps.store;
  // Read at each use: the identity serves the flavour after the tab's runner is made.
  const flavor = (): Flavor => deps.flavor ?? (currentFlavor() as Flavor);
  const push = (m: TranscriptMessage) => (store.messages = [...store.messages, m]);
  const notice = (text: string, opts: Parameters<typeof createSystemMessage>[1] = {}) => push(createSystemMessage(text, opts));
  const card = (text: string) => push(createSystemCard(text));
  const emptyComposer = () => {
    store.inputText = "";
    closeSlashMenu(store);
  };

  const parse = (text: string): ParsedSlashCommand | null => parseSlashCommand(text, deps.skillCommands(), flavor());

  async function resume(args: string): Promise<void> {
    const list = await deps.listConversations();
    const r = resolveResume(list, args);
    if (r.kind === "load") await deps.loadConversationFromHistory(r.conv.convId);
    else if (r.kind === "list") card(resumeCard(r.entries, store.convId));
    else if (r.kind === "no-match") notice(SLASH_TEXTS.resumeNoMatch(r.arg));
    else card(SLASH_TEXTS.resumeNone);
  }

  async function rename(args: string): Promise<void> {
    const title = args.trim();
    if (!title) return void notice(SLASH_TEXTS.renameUsage);
    const list = await deps.listConversations();
    if (!list.some((c) => c.convId === store.convId)) return void notice(SLASH_TEXTS.renameUnsaved);
    await deps.renameConversation(store.convId, title);
    notice(SLASH_TEXTS.renamed(title));
  }

  /** Returns true when the picker took over (the composer is left as it is). */
  function model(args: string): boolean {
    const q = args.trim();
    if (!q) {
      deps.openModelPicker("");
      return true;
    }
    const chosen = store.availableModels.find((m) => m?.id === q) ?? filterModelsByQuery(store.availableModels, q)[0];
    if (chosen) {
      deps.selectModel(chosen.id, true);
      notice(SLASH_TEXTS.modelChanged(displayName(chosen), chosen.id));
    } else notice(SLASH_TEXTS.modelNoMatch(q));
    return false;
  }

  function open(args: string): void {
    const q = args.trim();
    if (!q) return deps.dispatch("zentrova:open-project", { dialog: true });
    const pick = filterOpenProjectsByQuery(deps.openProjectCandidates(), q)[0];
    if (pick) deps.acceptOpenProjectPick(pick);
    else deps.openOpenProjectPicker(q);
  }

  async function peek(args: string): Promise<void> {
    const projectPath = deps.currentProjectPath();
    if (!projectPath) return void notice(SLASH_TEXTS.peekNeedsProject, { action: "open_project", tone: "warn", actionLabel: "Ouvre un projet" });
    const force = args.split(/\s+/).some((w) => w === "--force-read" || w === "--force_read");
    const input = force ? { force_read: true } : {};
    const id = `slash-peek-${globalThis.crypto?.randomUUID?.() ?? Math.random().toString(36).slice(2)}`;
    const m = createToolMessage({ id, name: "peek", input, status: "pending" });
    push(m);
    const settle = (event: Record<string, unknown>) => {
      store.messages = store.messages.map((x) => (x.id === m.id ? { ...x, toolEvent: { ...(x.toolEvent as object), ...event }, images: (event.images as unknown[]) ?? x.images } : x));
    };
    try {
      const out = await deps.runPeek(input, projectPath, store.convId);
      settle({ status: out.isError ? "error" : "success", result: out.output, isError: out.isError, html: out.html, images: out.images });
    } catch (err) {
      settle({ status: "error", result: SLASH_TEXTS.peekFailed(errText(err)), isError: true });
    }
  }

  function trust(args: string): void {
    const outcome = trustCommand(args, store.trustMode, readTrustDefault());
    if (outcome.default !== undefined) writeTrustDefault(outcome.default);
    if (outcome.session !== undefined) store.trustMode = outcome.session;
    if (outcome.notice) notice(outcome.notice);
    if (outcome.card) card(outcome.card);
    if (outcome.session !== undefined) deps.emitApiEventSafe("trust_changed", { enabled: outcome.session });
  }

  async function exportCurrent(): Promise<void> {
    try {
      await exportConversationMarkdown(store.convId, store.selectedModel);
    } catch (err) {
      push(createErrorMessage(errText(err)));
    }
  }

  async function runSlashCommand(command: Pick<SendCommand, "name" | "args">): Promise<void> {
    const args = command.args ?? "";
    try {
      if (isResetCommand(command.name)) deps.newConversation();
      else switch (command.name) {
        case "/help":
          card(slashHelpText(deps.skillCommands(), flavor()));
          break;
        case "/bienvenue":
          deps.dispatch("zentrova:welcome-replay");
          break;
        case "/history":
          store.showHistory = true;
          break;
        case "/open":
          return open(args);
        case "/resume":
          await resume(args);
          break;
        case "/rename":
          await rename(args);
          break;
        case "/model":
          if (model(args)) return;
          break;
        case "/peek":
          await peek(args);
          break;
        case "/trust":
          trust(args);
          break;
        case "/ke-export":
          await exportCurrent();
          break;
        case "/ke-takeover":
          await deps.takeover?.(args);
          break;
        default: {
          const dev = deps.devCommands?.[command.name];
          const answer = dev ? await dev(args) : undefined;
          if (typeof answer === "string" && answer) card(answer);
        }
      }
    } catch (err) {
      console.warn(`[slash] ${command.name} a échoué:`, err);
      notice(`⚠️ ${command.name} : ${errText(err)}`);
    }
    emptyComposer();
  }

  /** Enter while a reply streams: a live command runs at once; anything else is for the queue. */
  function liveApplySlashCommand(text: string): boolean {
    if (!isBusyState(store.chatState as never) && !store.sendInFlight) return false;
    const trimmed = text.trim();
    const parsed = trimmed.startsWith("/") ? parse(trimmed) : null;
    if (!parsed || !parsed.cmd.liveApply || parsed.cmd.forwardToLLM) return false;
    deps.finishStreamingReply?.();
    push(createUserMessage(trimmed, undefined, undefined, undefined, true, { start: parsed.start, end: parsed.end }));
    emptyComposer();
    void runSlashCommand({ name: parsed.cmd.name, args: parsed.args });
    return true;
  }

  return { parse, runSlashCommand, liveApplySlashCommand };
}
