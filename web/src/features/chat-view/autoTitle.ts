// Automatic conversation titles: once the third user message is answered, a small model proposes
// two to five words, the answer is cleaned and checked, retried once, and stored as an "llm" title.
import { invoke as bridgeInvoke } from "$lib/bridge";
import { chatPorts, chatUrl, DESKTOP_VERSION, renameConversation, streamChat, type ChatRequest, type StreamCallbacks } from "$features/chat";

export const TITLE_MODEL = "devstral-small-latest";
export const TITLE_TIMEOUT_MS = 20_000;
const EXCERPT_BUDGET = 6000;
const TITLE_MAX_CHARS = 48;
const TITLE_MAX_WORDS = 6;

const FIRST_ASK = "Génère le titre maintenant. Réponds UNIQUEMENT par le titre (2 à 5 mots), sans phrase ni préambule.";
const RETRY_ASK =
  "Ce n'est pas un titre. Donne SEULEMENT le titre, 2 à 5 mots, sans « je vais », sans phrase, sans guillemets. Exemple de forme : Anniversaire de Maman.";

export const TITLE_SYSTEM_PROMPT = [
  "You generate a short title from the conversation excerpt.",
  "Rules :",
  "- 2 to 5 words, in the language of the user message",
  "- Output ONLY the title words. NEVER a sentence, an intention or a preamble.",
  "- Never open with Je vais…, Voici…, Bien sûr…, I will…, Here is…, Titre : or Sujet : — if you are about to announce that you will make a title, stop and just write the title itself.",
  "- No quotes, no hashtags, no trailing punctuation",
  "- Capture the essence, not paraphrase the message",
  "Examples (FR + EN) :",
  '- "What is the weather like in New York today?" → Weather in NYC',
  '- "Can you help me write an essay about space?" → Space Essay Help',
  '- "hi" → New Conversation',
  '- "Explique-moi le hook useEffect de React" → React useEffect Explained',
  '- "J\'organise l\'anniversaire de ma mère samedi" → Anniversaire de Maman',
  '- "Je vais générer un titre pour la fête de demain" → Fête (never echo "je vais générer…")',
  '- "How do I reverse a linked list in Python?" → Python Linked List Reversal',
  '- "Comment trier un tableau d\'objets en JavaScript ?" → Tri de tableau JavaScript',
].join("\n");

interface TitleMessage {
  type: string;
  content?: unknown;
  hidden?: boolean;
  streaming?: boolean;
}

const textOf = (m: TitleMessage) => (typeof m.content === "string" ? m.content : "");
const visibleDialogue = (m: TitleMessage) => (m.type === "user" || m.type === "assistant") && !m.hidden;

const MANUAL_SOURCES = new Set(["manual", "terminal", "auto", "llm"]);

export function shouldAutoTitle(convId: string | null | undefined, titleSource: string | null | undefined, messages: readonly TitleMessage[]): boolean {
  if (!convId || (titleSource && MANUAL_SOURCES.has(titleSource))) return false;
  let users = 0;
  let thirdAt = -1;
  messages.forEach((m, i) => {
    if (m.type === "user" && !m.hidden && ++users === 3) thirdAt = i;
  });
  if (thirdAt < 0) return false;
  return messages.slice(thirdAt + 1).some((m) => m.type === "assistant" && !m.streaming && textOf(m).trim() !== "");
}

export function titleExcerpt(messages: readonly TitleMessage[]): Array<{ role: string; content: string }> {
  let budget = EXCERPT_BUDGET;
  const out: Array<{ role: string; content: string }> = [];
  for (const m of messages) {
    if (budget <= 0) break;
    if (!visibleDialogue(m) || m.streaming) continue;
    const text = textOf(m).trim();
    if (!text) continue;
    const kept = text.length > budget ? `${text.slice(0, budget)}…` : text;
    budget -= Math.min(text.length, budget);
    out.push({ role: m.type, content: kept });
  }
  return out;
}

const PREAMBLE = /^(je vais|voici|bien s[uû]r|d'accord|d’accord|je g[ée]n[èe]re|je peux|je propose|laisse[- ]moi|okay|ok[,\s]|alors|d'abord|d’abord)/i;
const QUOTED = /[«"“„'‘]\s*([^«»"“”„'‘’]{2,60}?)\s*[»"”'’]/u;

export function cleanTitleAnswer(text: string): string {
  const lines = String(text ?? "")
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter(Boolean);
  let line = lines[0] ?? "";
  if (PREAMBLE.test(line)) {
    const quoted = QUOTED.exec(lines.join("\n"))?.[1]?.trim();
    line = quoted || lines.slice(1).find((l) => !PREAMBLE.test(l)) || line;
  }
  line = line.replace(/^(titre|title|sujet|subject)\s*\d*\s*[:：-]\s*/i, "");
  line = line.replace(/^[#*"'«»“”‘’\s]+/u, "").replace(/[#*"'«»“”‘’\s.,;:!?]+$/u, "");
  return line.trim();
}

const ANNOUNCEMENT = /je vais|g[ée]n[ée]rer un titre|proposer un titre|un titre pour|voici (le|un|quelques|mon)\b/i;

export function isValidTitle(text: string): boolean {
  const t = (text ?? "").trim();
  if (!t || t.length > TITLE_MAX_CHARS) return false;
  if (t.split(/\s+/).length > TITLE_MAX_WORDS) return false;
  return !ANNOUNCEMENT.test(t);
}

export interface AutoTitleDeps {
  getApiKey?: () => Promise<string | null | undefined> | string | null | undefined;
  stream?: (url: string, apiKey: string, request: ChatRequest, callbacks: StreamCallbacks, abort: AbortController) => Promise<void>;
  invoke?: <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
  rename?: (convId: string, title: string, source: string, model?: string) => void;
  report?: (checkpoint: string, message: string) => void;
}

const attempted = new Set<string>();

export function titleRequest(messages: Array<{ role: string; content: string }>): ChatRequest {
  return {
    messages,
    model: TITLE_MODEL,
    max_tokens: 50,
    stream: true,
    system: TITLE_SYSTEM_PROMPT,
    temperature: 0.3,
    tools: null,
    disable_server_tools: true,
    cache_mode: "short_cache",
    conv_id: "auto-title-gen",
    message_index: 0,
    client_version: DESKTOP_VERSION,
    use_local_prompt: true,
    connection_test: false,
  };
}

async function ask(deps: AutoTitleDeps, apiKey: string, messages: Array<{ role: string; content: string }>): Promise<string | null> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), TITLE_TIMEOUT_MS);
  let text = "";
  try {
    await new Promise<void>((resolve, reject) => {
      const callbacks: StreamCallbacks = {
        onTextDelta: (d) => (text += d),
        onMessageStop: () => {},
        onUsageSummary: () => {},
        onError: (err) => reject(err),
        onDone: () => resolve(),
      };
      (deps.stream ?? ((u, k, r, c, a) => streamChat(u, k, r, c, a)))(chatUrl(), apiKey, titleRequest(messages), callbacks, controller).then(resolve, reject);
    });
    return text;
  } catch (err) {
    console.warn("[autoTitle] LLM call failed:", err instanceof Error ? err.message : String(err));
    return null;
  } finally {
    clearTimeout(timer);
  }
}

/** Asks for a title in the background; a conversation is attempted once per page. */
export async function autoTitleConversation(convId: string, messages: readonly TitleMessage[], deps: AutoTitleDeps = {}): Promise<string | null> {
  const excerpt = titleExcerpt(messages);
  if (!excerpt.length || attempted.has(convId)) return null;
  attempted.add(convId);
  const report = deps.report ?? ((c, m) => chatPorts.reportErrorCheckpoint(c, m, null));
  const apiKey = await (deps.getApiKey ?? chatPorts.getApiKey)();
  if (!apiKey) {
    report("auto_title", `titrage LLM sans titre valide (conv ${convId.slice(0, 8)})`);
    return null;
  }
  const first = [...excerpt, { role: "user", content: FIRST_ASK }];
  const answer = await ask(deps, apiKey, first);
  let title = answer != null && isValidTitle(cleanTitleAnswer(answer)) ? cleanTitleAnswer(answer) : null;
  if (!title) {
    const retry = answer != null ? [...first, { role: "assistant", content: answer.slice(0, 120) }, { role: "user", content: RETRY_ASK }] : first;
    const second = await ask(deps, apiKey, retry);
    if (second != null && isValidTitle(cleanTitleAnswer(second))) title = cleanTitleAnswer(second);
  }
  if (!title) {
    report("auto_title", `titrage LLM sans titre valide (conv ${convId.slice(0, 8)})`);
    return null;
  }
  (deps.rename ?? renameConversation)(convId, title, "llm", TITLE_MODEL);
  const invoke = deps.invoke ?? ((cmd, args) => bridgeInvoke(cmd, args ?? {}));
  try {
    const read = await invoke<{ is_error?: boolean; state?: { sujet?: string | null } | null }>("session_state_read", { convId });
    if (read && !read.is_error && !(read.state?.sujet ?? "").trim())
      await invoke("session_state_update", { convId, op: { operation: "set_field", field: "sujet", value: title } });
  } catch {
    /* the title stands without the subject */
  }
  return title;
}

export function resetAutoTitleForTests(): void {
  attempted.clear();
}
