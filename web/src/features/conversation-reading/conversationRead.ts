// The agent's look into stored conversations: a paged, size-bounded transcript reader and a
// search over the bodies held in memory, answering in the index search's shape.
import { zonedParts } from "$lib/zonedTime";
import { ensureConversationBodyLoaded, getAllPersistedConversations, type ConversationBody } from "$features/chat";

export type ReadLevel = "toolgroup" | "toolsummary" | "toolresult";

export interface ReadConversationRequest {
  convId: string;
  offset?: number;
  limit?: number;
  includeTools?: boolean;
  verbosity?: string;
  textChars?: number;
  aroundMsgIdx?: number;
  contextBefore?: number;
  contextAfter?: number;
}

export interface ToolWeight {
  name: string;
  calls: number;
  tokens: number;
}

export interface ConversationReadout {
  convId: string;
  title: string;
  savedAt: number;
  model: string | null;
  totalMessages: number;
  totalSentMessages: number;
  shown: number;
  offset: number;
  limit: number;
  nextOffset: number | null;
  transcript: string;
  level: ReadLevel;
  aroundMsgIdx?: number;
  requestedAroundMsgIdx?: number;
  contextBefore?: number;
  contextAfter?: number;
  windowReducedFrom?: string;
  limitReducedFrom?: number;
  outline?: true;
  verbosity?: string;
  toolCalls?: number;
  hiddenResultTokens?: number;
  toolWeights?: ToolWeight[];
  pageTokens?: number;
  wholeOutlineTokens?: number;
}

const OUTPUT_BUDGET_TOKENS = 6000 * 0.8;
const CHARS_PER_TOKEN = 3.5;
const WINDOW_BUDGET_CHARS = OUTPUT_BUDGET_TOKENS * CHARS_PER_TOKEN;
const WINDOW_CONTEXT_DEFAULT = 6;

const LEVELS: ReadonlyArray<{ name: string; digit: string; level: ReadLevel; description: string }> = [
  {
    name: "0_toolgroup",
    digit: "0",
    level: "toolgroup",
    description: "0_toolgroup (défaut) — dialogues user/assistant seuls · appels : 1_toolsummary · résultats : 2_toolresult autour d'un index",
  },
  {
    name: "1_toolsummary",
    digit: "1",
    level: "toolsummary",
    description: "1_toolsummary — texte + 1 ligne PAR appel d'outil (annonce, poids), résultats exclus · moins : 0_toolgroup · les résultats : 2_toolresult",
  },
  { name: "2_toolresult", digit: "2", level: "toolresult", description: "2_toolresult — résultats des outils inclus" },
];

const levelEntry = (value: string | undefined) => (value == null ? null : (LEVELS.find((l) => l.name === value || l.digit === value) ?? null));
const describeLevel = (level: ReadLevel) => LEVELS.find((l) => l.level === level)!.description;

export function checkReadVerbosity(verbosity: unknown, aroundMsgIdx: unknown): string | null {
  if (verbosity == null || verbosity === "") return null;
  const entry = levelEntry(String(verbosity));
  if (!entry)
    return `verbosity « ${String(verbosity)} » inconnu — valeurs : 0_toolgroup | 1_toolsummary | 2_toolresult (le rang seul, '0'/'1'/'2', est accepté).`;
  if (entry.level === "toolresult" && !(typeof aroundMsgIdx === "number" && Number.isFinite(aroundMsgIdx)))
    return "verbosity:'2_toolresult' se lit autour d'un point : ajoute around_msg_idx (les index viennent des crans 0 et 1). Pour couvrir toute la conversation, les crans compacts le font déjà — read_conversation({conv_id, limit: N}).";
  return null;
}

export const estimateTokens = (text: string): number => Math.round(text.length / CHARS_PER_TOKEN);

type Message = Record<string, any>;

function toolTokens(ev: Message | undefined): number {
  if (!ev) return 0;
  const override = Number(ev.resultTokensOverride);
  if (ev.resultTokensOverride != null && Number.isFinite(override)) return Math.max(0, Math.round(override));
  return typeof ev.result === "string" ? estimateTokens(ev.result) : 0;
}

function contextSize(usage: Message | undefined): number {
  if (!usage) return 0;
  if (typeof usage.ctx_total === "number") return usage.ctx_total;
  return (Number(usage.tok_in) || 0) + (Number(usage.tok_cr) || 0) + (Number(usage.tok_cw) || 0);
}

function compactSize(n: number): string {
  if (n === 0) return "-";
  if (n < 1000) return String(n);
  if (n < 1_000_000) return `${(n / 1000).toFixed(1)}k`;
  return `${(n / 1_000_000).toFixed(1)}M`;
}

/** Token counts in the readout's header lines. */
export function tokenCount(n: number): string {
  if (n <= 0) return "-";
  if (n < 1000) return String(Math.round(n));
  if (n < 10_000) return `${(n / 1000).toFixed(1).replace(".", ",")}K`;
  return `${Math.round(n / 1000)}K`;
}

function cutText(text: string, cut: number): string {
  const clean = text.replace(/[ \t]+$/gm, "").trim();
  if (clean.length <= cut * 2) return clean;
  return `${clean.slice(0, cut)}… [+${clean.length - cut * 2} chars] …${clean.slice(-cut)}`;
}

const str = (v: unknown): string => (typeof v === "string" ? v : v == null ? "" : typeof v === "object" ? JSON.stringify(v) : String(v));

/** The card's display name of a tool and a one-line summary of its input. */
export function toolCallLabel(ev: Message): { name: string; summary: string } {
  const name = str(ev.name) || "?";
  const input = (ev.input ?? {}) as Message;
  const main = input.command ?? input.path ?? input.file_path ?? input.pattern ?? input.query ?? input.url ?? input.conv_id;
  let summary = str(main ?? (Object.keys(input).length ? JSON.stringify(input) : "")).replace(/\s+/g, " ").trim();
  if (summary.length > 90) summary = `${summary.slice(0, 89)}…`;
  return { name, summary };
}

const imageCount = (m: Message): number => (Array.isArray(m.images) ? m.images.length : 0);
const isDialogue = (m: Message) => m.type === "user" || m.type === "assistant";

interface RenderState {
  prevCtx: number | null;
}

function renderMessage(m: Message, i: number, level: ReadLevel, cut: number, st: RenderState, centre: boolean): string | null {
  if (level === "toolgroup" && !isDialogue(m)) return null;
  const mark = centre ? " ⟵ match" : "";
  if (level === "toolresult") {
    if (m.type === "tool") {
      const ev = m.toolEvent as Message | undefined;
      if (!ev) return `### [${i}] tool${mark}\n_(tool event manquant)_`;
      let out = `### [${i}] tool${mark} · ${str(ev.name)} (${str(ev.status) || "?"})`;
      if (ev.input && typeof ev.input === "object" && Object.keys(ev.input).length) out += `\ninput : ${JSON.stringify(ev.input)}`;
      const result = str(ev.result);
      if (result) out += `\n${result}`;
      return out;
    }
    let out = `### [${i}] ${m.type}${mark}\n${str(m.content)}`;
    const n = imageCount(m);
    if (n) out += `\n[${n} image(s) attachée(s)]`;
    return out;
  }
  if (m.type === "tool") {
    const ev = m.toolEvent as Message | undefined;
    if (!ev) return `[${i}] tool${mark} · (event manquant)`;
    const { name, summary } = toolCallLabel(ev);
    const failed = ev.isError === true || ev.status === "error";
    const status = failed ? `${str(ev.status) || "error"} ⚠` : str(ev.status) || "?";
    return `[${i}] tool${mark} · ${name} · ${summary} · ≈${toolTokens(ev)} tok · ${status}`;
  }
  const parts = [`[${i}] ${m.type}${mark}`];
  if (level === "toolsummary") {
    const size = contextSize(m.usage);
    if (size > 0) {
      let part = `ctx ${compactSize(size)}`;
      if (st.prevCtx != null && st.prevCtx !== size) {
        const change = size - st.prevCtx;
        part += change > 0 ? ` (+${compactSize(change)})` : ` (−${compactSize(-change)})`;
      }
      st.prevCtx = size;
      parts.push(part);
    }
  }
  if (m.interrupted) parts.push("interrompu");
  const n = imageCount(m);
  if (n) parts.push(`${n} image(s)`);
  return `${parts.join(" · ")}\n${cutText(str(m.content), cut)}`;
}

function renderRange(messages: Message[], from: number, to: number, level: ReadLevel, cut: number, centre = -1): string {
  const st: RenderState = { prevCtx: null };
  const out: string[] = [];
  for (let i = from; i < to; i++) {
    const r = renderMessage(messages[i]!, i, level, cut, st, i === centre);
    if (r != null) out.push(r);
  }
  return out.join("\n\n");
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function toolStats(messages: Message[], from: number, to: number) {
  const weights = new Map<string, ToolWeight>();
  let calls = 0;
  let tokens = 0;
  for (let i = from; i < to; i++) {
    const m = messages[i]!;
    if (m.type !== "tool" || !m.toolEvent) continue;
    const ev = m.toolEvent as Message;
    const name = str(ev.name) || "?";
    const t = toolTokens(ev);
    calls += 1;
    tokens += t;
    const w = weights.get(name) ?? { name, calls: 0, tokens: 0 };
    w.calls += 1;
    w.tokens += t;
    weights.set(name, w);
  }
  return { toolCalls: calls, hiddenResultTokens: tokens, toolWeights: [...weights.values()].sort((a, b) => b.tokens - a.tokens) };
}

export async function readConversationTranscript(
  request: ReadConversationRequest,
  load: (convId: string) => Promise<ConversationBody | null> = ensureConversationBodyLoaded,
): Promise<ConversationReadout | null> {
  const body = await load(request.convId);
  if (!body) return null;
  const messages = (Array.isArray(body.messages) ? body.messages : []) as Message[];
  const level: ReadLevel = levelEntry(request.verbosity)?.level ?? (request.includeTools === true ? "toolresult" : "toolgroup");
  const cut = finite(request.textChars) ? Math.min(4000, Math.max(80, Math.floor(request.textChars))) : 300;
  const outlineLevel = level !== "toolresult";
  const whole = estimateTokens(renderRange(messages, 0, messages.length, level, cut));
  const autoPage =
    messages.length === 0 || whole === 0 ? 120 : Math.min(500, Math.max(20, Math.floor((messages.length * OUTPUT_BUDGET_TOKENS) / whole)));
  const base = {
    convId: body.convId,
    title: typeof body.title === "string" && body.title ? body.title : "(sans titre)",
    savedAt: body.savedAt,
    model: typeof body.model === "string" ? body.model : null,
    totalMessages: messages.length,
    totalSentMessages: messages.length,
    level,
  };
  let readout: ConversationReadout;
  if (finite(request.aroundMsgIdx)) {
    let centre = Math.min(Math.max(0, Math.floor(request.aroundMsgIdx)), Math.max(0, messages.length - 1));
    const requested = centre;
    if (level === "toolgroup" && messages.length && !isDialogue(messages[centre]!)) {
      let best = -1;
      for (let d = 1; d < messages.length && best < 0; d++) {
        if (centre - d >= 0 && isDialogue(messages[centre - d]!)) best = centre - d;
        else if (centre + d < messages.length && isDialogue(messages[centre + d]!)) best = centre + d;
      }
      if (best >= 0) centre = best;
    }
    const wantBefore = finite(request.contextBefore) ? Math.max(0, Math.floor(request.contextBefore)) : WINDOW_CONTEXT_DEFAULT;
    const wantAfter = finite(request.contextAfter) ? Math.max(0, Math.floor(request.contextAfter)) : WINDOW_CONTEXT_DEFAULT;
    let before = Math.min(wantBefore, centre);
    let after = Math.min(wantAfter, Math.max(0, messages.length - 1 - centre));
    const fullBefore = before;
    const fullAfter = after;
    const render = (b: number, a: number) => renderRange(messages, centre - b, centre + a + 1, level, cut, centre);
    let transcript = messages.length ? render(before, after) : "";
    let reduced: string | undefined;
    if (transcript.length > WINDOW_BUDGET_CHARS) {
      let b = 0;
      let a = 0;
      for (;;) {
        const canAfter = a < fullAfter;
        const canBefore = b < fullBefore;
        if (!canAfter && !canBefore) break;
        const growAfter = canAfter && (a <= b || !canBefore);
        const nb = growAfter ? b : b + 1;
        const na = growAfter ? a + 1 : a;
        if (render(nb, na).length > WINDOW_BUDGET_CHARS) break;
        b = nb;
        a = na;
      }
      reduced = `−${fullBefore}/+${fullAfter} réduit à −${b}/+${a}`;
      before = b;
      after = a;
      transcript = render(b, a);
    }
    readout = {
      ...base,
      shown: messages.length ? before + after + 1 : 0,
      offset: centre - before,
      limit: fullBefore + fullAfter + 1,
      nextOffset: null,
      transcript,
      aroundMsgIdx: centre,
      contextBefore: before,
      contextAfter: after,
      ...(requested !== centre ? { requestedAroundMsgIdx: requested } : {}),
      ...(reduced ? { windowReducedFrom: reduced } : {}),
    };
    if (outlineLevel) Object.assign(readout, toolStats(messages, readout.offset, readout.offset + readout.shown));
  } else {
    const offset = finite(request.offset) ? Math.max(0, Math.floor(request.offset)) : 0;
    let limit: number;
    let limitReducedFrom: number | undefined;
    if (outlineLevel) {
      const wanted = finite(request.limit) ? Math.floor(request.limit) : autoPage;
      limit = Math.max(1, Math.min(wanted, autoPage, 500));
      if (wanted > limit) limitReducedFrom = wanted;
    } else {
      limit = finite(request.limit) ? Math.min(200, Math.max(1, Math.floor(request.limit))) : 50;
    }
    const end = Math.min(messages.length, offset + limit);
    readout = {
      ...base,
      shown: Math.max(0, end - offset),
      offset,
      limit,
      nextOffset: offset + limit < messages.length ? offset + limit : null,
      transcript: renderRange(messages, Math.min(offset, messages.length), end, level, cut),
      ...(limitReducedFrom != null ? { limitReducedFrom } : {}),
    };
    if (outlineLevel) Object.assign(readout, toolStats(messages, offset, end));
  }
  if (outlineLevel) {
    readout.outline = true;
    readout.verbosity = LEVELS.find((l) => l.level === level)!.name;
    readout.pageTokens = estimateTokens(readout.transcript);
    readout.wholeOutlineTokens = whole;
  }
  return readout;
}

function parisDate(ms: number): string {
  const p = zonedParts(new Date(ms), "Europe/Paris");
  return `${p.year}-${p.month}-${p.day} ${p.hour}:${p.minute}:${p.second}`;
}

export function renderConversationReadout(r: ConversationReadout): string {
  const lines = [
    `# ${r.title}`,
    `convId : ${r.convId}`,
    `model : ${r.model || "?"} · sauvegardée : ${parisDate(r.savedAt)} CET`,
    `verbosity : ${describeLevel(r.level)}`,
    `messages couverts : ${r.shown}/${r.totalSentMessages} (total brut ${r.totalMessages}, offset=${r.offset}, limit=${r.limit})` +
      (r.aroundMsgIdx != null ? ` · fenêtre autour du message [${r.aroundMsgIdx}] (−${r.contextBefore}/+${r.contextAfter})` : ""),
  ];
  if (r.requestedAroundMsgIdx != null)
    lines.push(`message [${r.requestedAroundMsgIdx}] invisible au cran 0 : fenêtre recentrée sur le dialogue le plus proche [${r.aroundMsgIdx}]`);
  if (r.limitReducedFrom != null)
    lines.push(`limit ${r.limitReducedFrom} réduit à ${r.limit} — taille qui tient dans le budget de sortie ; la couverture se fait par pages successives`);
  if (r.windowReducedFrom)
    lines.push(`fenêtre ${r.windowReducedFrom} — ce qui tient dans le budget de sortie ; élargir = relancer autour d'un autre index`);
  if (r.outline) {
    const n = r.totalMessages;
    const whole = r.wholeOutlineTokens ?? 0;
    lines.push(`poids : ≈${tokenCount(r.pageTokens ?? 0)} tok cette page · ≈${tokenCount(whole)} tok pour les ${n} messages`);
    if (r.nextOffset != null) {
      const m = Math.ceil((whole * 1.2) / 1000) * 1000;
      if (whole <= 6000) lines.push(`les ${n} messages d'un coup : read_conversation({conv_id, limit: ${n}})`);
      else if (m <= 10_000) lines.push(`les ${n} messages d'un coup : read_conversation({conv_id, limit: ${n}, max_output_tokens: ${m}})`);
      else {
        const p = Math.max(1, Math.floor((n * OUTPUT_BUDGET_TOKENS) / whole));
        lines.push(`les ${n} messages : ${Math.ceil(n / p)} pages de ${p} — read_conversation({conv_id, limit: ${p}}) puis offset: ${p}, ${2 * p}, …`);
      }
    }
    if (r.level === "toolsummary") {
      if (!r.toolCalls) lines.push("résultats masqués : aucun appel d'outil sur cette page");
      else {
        const entries = (r.toolWeights ?? [])
          .slice(0, 5)
          .map((w) => `${w.name} ≈${tokenCount(w.tokens)} (${w.calls})`)
          .join(" · ");
        lines.push(`résultats masqués : ≈${tokenCount(r.hiddenResultTokens ?? 0)} tok sur ${r.toolCalls} appel(s) — ${entries}`);
        lines.push("voir les résultats d'un point : read_conversation({conv_id, around_msg_idx: <index affiché>, verbosity: '2_toolresult'})");
      }
    }
  }
  if (r.nextOffset != null) {
    const prefix = r.level === "toolresult" ? "verbosity: '2_toolresult', " : "";
    lines.push(`Page suivante : read_conversation({conv_id, ${prefix}offset: ${r.nextOffset}, limit: ${r.limit}})`);
  }
  lines.push("", r.transcript);
  return lines.join("\n");
}

// ---- Resident search ----

export interface ResidentSearchRequest {
  query: string;
  mode?: "tokens" | "substring" | "regex";
  caseSensitive?: boolean;
  scope?: "all" | "title" | "body";
  maxResults?: number;
  includeCurrent?: boolean;
  includeArchived?: boolean;
  currentConvId?: string | null;
}

export interface ResidentSearchResult {
  convId: string;
  title: string;
  savedAt: number;
  starred: boolean;
  archived: boolean;
  matchedIn: "title" | "body";
  snippet: string;
  hitsInMessage: number;
  role?: string;
  msgIdx?: number;
}

export interface ResidentSearchAnswer {
  totalConversations: number;
  totalHits: number;
  excludedCurrent: boolean;
  results: ResidentSearchResult[];
}

const MAX_MATCHES = 32;
const SNIPPET_CONTEXT = 80;
const FOLD: Record<string, string> = {};
for (const [to, from] of [
  ["a", "àáâãäå"],
  ["c", "ç"],
  ["e", "èéêë"],
  ["i", "ìíîï"],
  ["n", "ñ"],
  ["o", "òóôõö"],
  ["u", "ùúûü"],
  ["y", "ýÿ"],
] as const)
  for (const ch of from) FOLD[ch] = to;

const fold = (text: string) => text.replace(/[àáâãäåçèéêëìíîïñòóôõöùúûüýÿ]/g, (ch) => FOLD[ch] ?? ch);

type Match = { index: number; length: number };
type Matcher = (text: string) => Match[];

function tokenMatcher(query: string, caseSensitive: boolean): Matcher {
  const prep = (t: string) => (caseSensitive ? t : fold(t.toLowerCase()));
  const tokens = prep(query).split(/\s+/).filter(Boolean);
  return (text) => {
    const hay = prep(text);
    if (!tokens.every((t) => hay.includes(t))) return [];
    const out: Match[] = [];
    for (const t of tokens) {
      for (let at = hay.indexOf(t); at >= 0 && out.length < MAX_MATCHES; at = hay.indexOf(t, at + t.length)) out.push({ index: at, length: t.length });
      if (out.length >= MAX_MATCHES) break;
    }
    return out.sort((a, b) => a.index - b.index);
  };
}

function regexMatcher(source: string, caseSensitive: boolean): Matcher {
  let re: RegExp;
  try {
    re = new RegExp(source, caseSensitive ? "g" : "gi");
  } catch (err) {
    throw new Error(`Regex invalide : ${err instanceof Error ? err.message : String(err)}`);
  }
  return (text) => {
    const out: Match[] = [];
    re.lastIndex = 0;
    let m: RegExpExecArray | null;
    while (out.length < MAX_MATCHES && (m = re.exec(text))) {
      out.push({ index: m.index, length: m[0].length });
      if (m[0].length === 0) re.lastIndex += 1;
    }
    return out;
  };
}

const escapeRegex = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

function snippetOf(text: string, first: Match): string {
  const start = Math.max(0, first.index - SNIPPET_CONTEXT);
  const end = Math.min(text.length, first.index + first.length + SNIPPET_CONTEXT);
  let s = text.slice(start, end);
  if (start > 0) s = `…${s}`;
  if (end < text.length) s = `${s}…`;
  return s.replace(/\s+/g, " ").trim();
}

function messageText(m: Message): string {
  if (m.type === "tool") {
    const ev = (m.toolEvent ?? {}) as Message;
    return `${str(ev.name)} :: ${str(ev.result)}`;
  }
  return str(m.content);
}

export function searchResidentConversations(
  request: ResidentSearchRequest,
  bodies: () => ConversationBody[] = getAllPersistedConversations,
): ResidentSearchAnswer {
  const query = (request.query ?? "").trim();
  if (!query) return { totalConversations: 0, totalHits: 0, excludedCurrent: false, results: [] };
  const mode = request.mode ?? "tokens";
  const caseSensitive = request.caseSensitive === true;
  const matcher =
    mode === "regex" ? regexMatcher(query, caseSensitive) : mode === "substring" ? regexMatcher(escapeRegex(query), caseSensitive) : tokenMatcher(query, caseSensitive);
  const scope = request.scope ?? "all";
  const max = finite(request.maxResults) ? Math.min(50, Math.max(1, Math.floor(request.maxResults))) : 10;
  const includeCurrent = request.includeCurrent === true;
  const includeArchived = request.includeArchived === true;
  const all = [...bodies()].sort((a, b) => (b.savedAt ?? 0) - (a.savedAt ?? 0));
  const current = request.currentConvId ?? null;
  const excludedCurrent = !includeCurrent && !!current && all.some((b) => b.convId === current);
  const results: ResidentSearchResult[] = [];
  let totalHits = 0;
  for (const body of all) {
    if (!includeCurrent && body.convId === current) continue;
    if (!includeArchived && body.archived === true) continue;
    const head = {
      convId: body.convId,
      title: str(body.title),
      savedAt: body.savedAt,
      starred: body.starred === true,
      archived: body.archived === true,
    };
    if (scope !== "body") {
      const hits = matcher(head.title);
      if (hits.length) {
        totalHits += hits.length;
        if (results.length < max) results.push({ ...head, matchedIn: "title", snippet: snippetOf(head.title, hits[0]!), hitsInMessage: hits.length });
      }
    }
    if (scope === "title") continue;
    const messages = (Array.isArray(body.messages) ? body.messages : []) as Message[];
    messages.forEach((m, i) => {
      const text = messageText(m);
      const hits = matcher(text);
      if (!hits.length) return;
      totalHits += hits.length;
      if (results.length < max)
        results.push({ ...head, matchedIn: "body", snippet: snippetOf(text, hits[0]!), hitsInMessage: hits.length, role: str(m.type), msgIdx: i });
    });
  }
  return { totalConversations: all.length, totalHits, excludedCurrent, results };
}
