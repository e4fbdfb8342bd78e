// The mock reply stream, a developer aid: a fixed French Markdown text played into a reply in
// chunks cut the same way on every run, to look at streaming without the model.
import { loadCfg } from "$lib/tuning";
import { createAssistantMessage, createToolMessage, createUserMessage, type TranscriptMessage } from "$features/chat";

export const MOCK_SEED = 2654435769;
export const MOCK_BASE_DELAY_MS = 1000 / (180 / 4);
export const MOCK_USER_TEXT = "[mock] Long answer (test smooth streaming)";

/** The published mulberry32 generator. */
export function mulberry32(seed: number): () => number {
  let a = seed | 0;
  return () => {
    a = (a + 0x6d2b79f5) | 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export function extendMockText(text: string, length: number): string {
  if (length <= 0) return text;
  if (length <= text.length) return text.slice(0, length);
  let out = "";
  while (out.length < length) out += `${text}\n\n`;
  return out.slice(0, length);
}

export interface MockStreamOptions {
  text: string;
  slowdownMs: number;
  /** 0 cuts chunks of 1 to 8 characters at random. */
  chunkChars: number;
  onChunk(chunk: string): void;
  onDone(): void;
}

/** Plays the text; the first chunk comes at once. Returns the cancel function. */
export function startMockReplyStream(o: MockStreamOptions): () => void {
  const random = mulberry32(MOCK_SEED);
  let at = 0;
  let cancelled = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let channel: MessageChannel | null = null;
  const nextTask = (fn: () => void) => {
    if (typeof MessageChannel === "undefined") return void (timer = setTimeout(fn, 0));
    channel ??= new MessageChannel();
    channel.port1.onmessage = () => fn();
    channel.port2.postMessage(null);
  };
  const step = () => {
    if (cancelled) return;
    const size = o.chunkChars > 0 ? o.chunkChars : 1 + Math.floor(random() * 8);
    o.onChunk(o.text.slice(at, at + size));
    at += size;
    if (at >= o.text.length) return o.onDone();
    if (o.slowdownMs === 0) nextTask(step);
    else timer = setTimeout(step, MOCK_BASE_DELAY_MS * (0.4 + random() * 1.2) + o.slowdownMs);
  };
  if (o.text) step();
  else o.onDone();
  return () => {
    cancelled = true;
    clearTimeout(timer);
    channel?.port1.close();
    channel?.port2.close();
    channel = null;
  };
}

export interface MockStreamDetail {
  mode?: string;
  text?: string;
  slowdownMs?: number;
  lengthChars?: number;
  chunkChars?: number;
  grounding?: boolean;
}

interface MockStore {
  messages: TranscriptMessage[];
  chatState: string;
}

const numberOr = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

const GROUNDING_FIXTURE = {
  groundingChunks: [{ web: { uri: "https://example.org/streaming", title: "Streaming et rendu progressif" } }],
  webSearchQueries: ["rendu markdown en streaming"],
};

function toolGroupFixture(): TranscriptMessage[] {
  const at = Date.now();
  return [
    createToolMessage({ id: `mock-tg-${at}-1`, name: "list_files", input: { path: "." }, status: "success", result: "src/\ndoc/\nREADME.md" }),
    createToolMessage({ id: `mock-tg-${at}-2`, name: "read_file", input: { path: "README.md" }, status: "success", result: "# Projet de démonstration" }),
    createToolMessage({ id: `mock-tg-${at}-3`, name: "search_files", input: { pattern: "TODO" }, status: "success", result: "src/main.ts:12: // TODO" }),
  ];
}

/** A tab's mock stream: one at a time, only while the chat is idle. */
export function createMockStreamRunner(store: MockStore) {
  let cancel: (() => void) | null = null;
  function run(detail: MockStreamDetail = {}): void {
    cancel?.();
    cancel = null;
    if (store.chatState !== "idle") return;
    if (detail.mode === "toolgroups") {
      store.messages = [...store.messages, ...toolGroupFixture()];
      return;
    }
    const cfg = loadCfg();
    const slowdownMs = numberOr(detail.slowdownMs, numberOr(cfg.stream_slowdown_ms, 50));
    const length = numberOr(detail.lengthChars, numberOr(cfg.mock_length_chars, 0));
    const chunkChars = numberOr(detail.chunkChars, numberOr(cfg.mock_chunk_chars, 0));
    const text = extendMockText(typeof detail.text === "string" && detail.text ? detail.text : MOCK_DEMO_TEXT, length);
    const reply = createAssistantMessage();
    store.messages = [...store.messages, createUserMessage(MOCK_USER_TEXT), reply];
    store.chatState = "streaming";
    const update = (patch: Partial<TranscriptMessage>) => {
      store.messages = store.messages.map((m) => (m.id === reply.id ? { ...m, ...patch } : m));
    };
    let content = "";
    cancel = startMockReplyStream({
      text,
      slowdownMs,
      chunkChars,
      onChunk: (chunk) => update({ content: (content += chunk) }),
      onDone: () => {
        update({ streaming: false, ...(detail.grounding ? { groundingSources: GROUNDING_FIXTURE.groundingChunks, webSearchQueries: GROUNDING_FIXTURE.webSearchQueries } : {}) });
        store.chatState = "idle";
        cancel = null;
      },
    });
  }
  return {
    run,
    /** Ends a running mock reply where it is. */
    cancel(): void {
      cancel?.();
      cancel = null;
    },
  };
}

export const MOCK_DEMO_TEXT = `# Démonstration du rendu en streaming

Ce texte montre **chaque catégorie** de mise en forme, pour vérifier le rendu pendant que la réponse arrive.

## Titres et emphase

### Niveau trois

#### Niveau quatre

Du texte en **gras**, en *italique*, en ***gras italique***, ~~barré~~, du \`code en ligne\` et un [lien vers la documentation](https://example.org/doc).

Une ligne avec un retour forcé  
juste ici, puis la suite.

## Listes

- Premier point
  - Sous-point imbriqué
  - Autre sous-point
- Deuxième point

1. Étape une
2. Étape deux
   1. Détail de l'étape deux
3. Étape trois

> Une citation : le rendu doit rester stable même quand la phrase arrive mot par mot.

## Tableau

| Élément | Rôle | État |
|---|---|---|
| Composer | saisie du message | prêt |
| Transcript | affichage des réponses | en cours |
| Outils | actions de l'agent | prêt |

## Bloc de code

\`\`\`ts
function bonjour(nom: string): string {
  return \`Bonjour, \${nom} !\`;
}
\`\`\`

---

# Vue d'ensemble de l'architecture

Cette seconde partie sert à comparer les modes de rendu : sans effet, en fondu, et progressif.

## Cas délicats

Un bloc de code qui s'ouvre sans se refermer tout de suite :

\`\`\`bash
echo "ligne 1"
echo "ligne 2 | avec une barre verticale"
\`\`\`

Un tableau dont une cellule contient du \`code | avec barre\` :

| Cas | Attendu |
|---|---|
| cellule vide | |
| \`a \\| b\` | une seule cellule |

## Le trajet d'un message

1. Le composer envoie le texte et ses pièces jointes.
2. La page assemble le contexte et la balise système.
3. Le modèle répond en flux ; chaque morceau est ajouté à la réponse.
4. Les appels d'outils s'affichent en cartes, puis la réponse reprend.

## Les outils de l'agent

- **read_file** et **list_files** lisent le projet ;
- **edit_file** et **create_file** écrivent, après accord ;
- **run_bash** exécute dans la sandbox.

## La sandbox

Les commandes tournent confinées : racine en lecture seule, projet en écriture, pas de réseau.

## Pourquoi le streaming est subtil

Un morceau peut couper un mot, une balise ou une ligne de tableau en deux : le rendu doit attendre la fin d'un bloc avant de le figer.

## Réglages du fondu des caractères

| Réglage | Effet |
|---|---|
| durée du fondu | temps d'apparition d'un caractère |
| délai du stream | pause entre deux morceaux |
| taille des morceaux | nombre de caractères par morceau |

Fin de la démonstration : le rendu est terminé.
`;
