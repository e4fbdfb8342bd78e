// The first message and title of a handover target: one compact Markdown text that tells it to
// write a plan, what state the work is in and the last exchanges, within a size limit.

export interface ResumeDoc {
  sujet?: string | null;
  nom?: string | null;
  phase?: string | null;
  bug?: string | null;
  fix?: string | null;
  phase_elapsed_ms?: Record<string, number> | null;
  phase_active_ms?: Record<string, number> | null;
  convgroup_participants?: readonly string[] | null;
  convgroup_members?: readonly string[] | null;
  todo?: ReadonlyArray<{ text?: string | null; done?: boolean | null }> | null;
  references?: ReadonlyArray<{ path?: string | null; note?: string | null }> | null;
  commits?: ReadonlyArray<{ hash?: string | null; subject?: string | null } | unknown> | null;
  gates?: ReadonlyArray<{ label?: string | null; choice?: string | null } | unknown> | null;
  notes?: readonly unknown[] | null;
  [k: string]: unknown;
}

export interface ResumeMessage {
  type: string;
  content?: unknown;
  ephemeral?: boolean;
  displayOnly?: boolean;
  toolEvent?: { name?: string; status?: string; isError?: boolean; input?: Record<string, unknown> | null } | null;
}

export interface ResumeInput {
  sourceConvId: string;
  title?: string | null;
  model?: string | null;
  projectPath?: string | null;
  runBashCwd?: string | null;
  sessionState?: ResumeDoc | null;
  messages?: readonly ResumeMessage[];
  reason?: string | null;
  gitSnapshot?: string | null;
  maxChars?: number;
  /** A repair session under way; the page's handover gives none. */
  repairSession?: { phase?: string | null; cwd?: string | null } | null;
}

export interface ResumeSummary {
  text: string;
  title: string;
  sourceConvId: string;
  chars: number;
}

export const RESUME_MAX_CHARS = 10_000;
const RESUME_MIN_CHARS = 4000;

export function cut(text: unknown, n: number): string {
  const t = String(text ?? "")
    .replace(/\r\n/g, "\n")
    .trim();
  return t.length > n ? `${t.slice(0, n - 1).trimEnd()}…` : t;
}

const blank = (v: unknown) => v == null || String(v).trim() === "";
const field = (label: string, value: unknown): string | null => (blank(value) ? null : `- ${label} : ${String(value).trim()}`);

function section(title: string, lines: ReadonlyArray<string | null | undefined>): string[] {
  const kept = lines.filter((l): l is string => typeof l === "string" && l.trim() !== "");
  return kept.length ? ["", `## ${title}`, ...kept] : [];
}

export function durationText(ms: number): string {
  const s = ms / 1000;
  if (s < 60) return `${Math.round(s)} s`;
  const min = s / 60;
  if (min < 60) return `${Math.round(min)} min`;
  const h = Math.floor(min / 60);
  return `${h} h ${String(Math.floor(min - h * 60)).padStart(2, "0")}`;
}

const textOf = (m: ResumeMessage) => (typeof m.content === "string" ? m.content : "");
const meaningful = (m: ResumeMessage) =>
  (m.type === "user" || m.type === "assistant" || m.type === "error") && textOf(m).trim() !== "" && !m.ephemeral && !m.displayOnly;

const CORRECTION = /\b(non[,\s]|ce n[’']est pas|pas ça|je voulais|je ne voulais pas|correction|corrige|erreur|en fait|plut[oô]t|au lieu de|mais on doit|mais il faut)\b/i;

const naturalCompare = (a: string, b: string) => a.localeCompare(b, undefined, { numeric: true });

export function shortResumeTitle(input: Pick<ResumeInput, "title" | "sessionState">): string {
  const ss = input.sessionState;
  const raw = [input.title, ss?.nom, ss?.sujet].find((v) => !blank(v)) ?? "Conversation reprise";
  return cut(raw, 80);
}

function nowSection(input: ResumeInput): string[] {
  const src = input.sourceConvId;
  const repair = input.repairSession;
  const repairLine =
    repair && !blank(repair.phase)
      ? `- 🔧 **Session ke-fix en cours (étape ${String(repair.phase).trim()})** : ` +
        (!blank(repair.cwd)
          ? `tu es **déjà placée** dans \`${String(repair.cwd).trim()}\` (dossier de travail transféré avec la session — aucun \`cd\` à refaire).`
          : "aucun dossier de travail n’a été transféré : constate le tien avant d’écrire.") +
        " Ré-ancre-toi par `python3 scripts/ke-fix-step.py current` (re-sert le bloc d’étape courant sans toucher au chrono), enchaîne l’étape servie, puis `next` — la procédure continue, ce n’est pas une nouvelle session."
      : null;
  return section("Ce que tu fais maintenant", [
    "- **Tu reprends un travail en cours, mais tu ne l’exécutes pas encore.** Rédige le plan dans le document de passation partagé avec un unique appel `session_state_update` opération `handover_plan_initialize`, champs `context`, `completed`, `remaining`.",
    "- N’affiche pas le plan dans le chat. Après l’écriture du document, arrête ton tour : la source sera notifiée et devra valider exactement sa révision courante.",
    "- 🔒 **Avant la première action, vérifie ta branche** (`git branch --show-current`). Si tu es sur `main`/`master` ou sur le checkout principal du dépôt, NE COMMENCE PAS : crée ou rejoins une branche d’isolation (convention projet, ex. worktree `is/<slot>-<sujet>-<id8>`), ou demande à l’utilisateur via `ask_user`. Depuis main, AUCUNE écriture, AUCUN commit, AUCUNE commande destructive (`git worktree remove`, `git branch -D`, `git reset`, `git push`). Cette règle vaut PARTOUT, même pour une conversation éphémère.",
    repairLine,
    "- Pour cette proposition, utilise seulement les faits déjà présents dans ce résumé compact et le `session_state` copié. Toute lecture ou action attendra la validation.",
    input.gitSnapshot
      ? "- L’état git/cwd plus bas est réel et déjà à jour — pars de cet état, ne le redemande pas."
      : "- Aucun snapshot git automatique n’est disponible ici : vérifie l’état git/cwd avant toute modification.",
    "- Dans `## À réaliser`, couvre les TODO non faites listées plus bas, dans l’ordre, sans commencer à les exécuter.",
    "- **Aucune TODO non cochée ne se perd** : traite-la, ou déclare-la obsolète AVEC sa preuve. Jamais par silence.",
    "- Après validation, la SOURCE te dira explicitement si relire sa conversation est utile et, si oui, quel périmètre viser. Ne relis pas l’historique par défaut avant ce conseil. Le filet reste obligatoire avant tout geste irréversible (commit, push, suppression, migration, publication) ou si un fait demeure douteux : utilise alors " +
      `\`read_conversation({ conv_id: '${src}', limit: 40 })\`` +
      ", ou " +
      "`search_conversations({ query: '<terme exact>', mode: 'substring', include_current: false })`" +
      " puis " +
      `\`read_conversation({ conv_id: '${src}', around_msg_idx: <idx>, verbosity: '2_toolresult' })\`` +
      ".",
    "- Les incertitudes sont nommées comme telles : n’invente pas une information absente, signale ce que tu n’as pas pu vérifier plutôt que de le présenter comme acquis.",
    "- Si une référence citée plus bas est **inaccessible depuis ce worktree** (fichier absent, autre branche), dis-le au lieu de la suivre en aveugle.",
    "- Tu es déjà dans la conversation CIBLE de la passation : n’appelle jamais `conversation_handover` pendant ce tour, même si un avertissement de contexte apparaît.",
    "- Ne lance pas checkout, merge, finalisation ni nettoyage sans demande explicite.",
  ]);
}

function chronoSection(ss: ResumeDoc | null | undefined): string[] {
  const elapsed = ss?.phase_elapsed_ms ?? {};
  const active = ss?.phase_active_ms ?? {};
  const steps = Object.entries(elapsed)
    .filter(([, ms]) => typeof ms === "number" && ms > 0)
    .sort(([a], [b]) => naturalCompare(a, b));
  if (!steps.length) return [];
  const shown = steps.slice(-14);
  const lines: string[] = [];
  if (steps.length > shown.length) lines.push(`- … ${steps.length - shown.length} étape(s) plus ancienne(s) non listée(s)`);
  const current = typeof ss?.phase === "string" ? ss.phase.trim() : "";
  for (const [id, ms] of shown) {
    const act = active[id];
    let line = `- ${id} : ${durationText(ms)}`;
    if (typeof act === "number" && act > 0) line += ` (dont ${durationText(act)} actives)`;
    if (id === current) line += "  ← étape courante";
    lines.push(line);
  }
  const total = steps.reduce((sum, [, ms]) => sum + ms, 0);
  lines.push(`- **Total mesuré : ${durationText(total)}** (temps app-ouverte, Σ des étapes)`);
  return section("Étapes déjà parcourues (chrono)", lines);
}

function groupSection(ss: ResumeDoc | null | undefined, source: string): string[] {
  const list = ss?.convgroup_participants?.length ? ss.convgroup_participants : ss?.convgroup_members?.length ? ss.convgroup_members : [source];
  const shown = list.slice(-10);
  const skipped = list.length - shown.length;
  const lines: string[] = [];
  if (skipped > 0) lines.push(`- … ${skipped} conversation(s) plus ancienne(s) non listée(s)`);
  shown.forEach((id, i) => {
    const mark = id === source ? "  ← celle qui vient de te passer la main" : i === shown.length - 1 ? "  ← toi" : "";
    lines.push(`- ${skipped + i + 1}. \`${id}\`${mark}`);
  });
  lines.push("- Toutes sont lisibles par `read_conversation({ conv_id: … })` : l’information d’un chantier passé plusieurs fois de main est RÉPARTIE, elle n’est pas toute dans la dernière.");
  return section("Conversations de ce chantier (les plus anciennes d’abord)", lines);
}

function todoSections(ss: ResumeDoc | null | undefined): string[] {
  const todos = (ss?.todo ?? []).filter((t) => !blank(t?.text));
  const open = todos.filter((t) => t.done !== true);
  const done = todos.filter((t) => t.done === true);
  const out: string[] = [];
  if (open.length) {
    const shown = open.slice(0, 12);
    const lines = shown.map((t, i) => `- **O${i + 1}** — ${cut(t.text, 180)}`);
    if (open.length > shown.length)
      lines.push(`- ⚠️ ${open.length - shown.length} autres TODO non faites existent dans le state mais ne sont pas affichées ici — signale-le, ne conclus pas que la liste est complète.`);
    lines.push(
      `↳ **Ton travail doit couvrir O1 à O${shown.length}, sans exception — y compris les tâches d'apparence procédurale (lire un log, recueillir des retours, classer des défauts) : ce sont du travail, pas des préliminaires.** Cite l'étiquette (ex. « (O3) ») en traitant chacune. Regrouper plusieurs O dans une même action est permis ; en omettre une ne l'est pas. Une O déjà faite se déclare obsolète AVEC sa preuve, jamais par silence.`,
    );
    out.push(...section("TODO — NON FAITES (→ ton travail)", lines));
  }
  if (done.length) {
    const lines = done.slice(0, 12).map((t) => `- [x] ${cut(t.text, 180)}`);
    if (done.length > 12) lines.push(`- (+${done.length - 12} autres tâches faites, non affichées)`);
    lines.push("↳ Ces tâches sont acquises : ne les refais pas.");
    out.push(...section("TODO — faites (→ acquis)", lines));
  }
  return out;
}

const rec = (v: unknown): Record<string, unknown> => (v && typeof v === "object" ? (v as Record<string, unknown>) : {});

function docSections(ss: ResumeDoc | null | undefined): string[] {
  const refs = (ss?.references ?? []).slice(0, 10).map((r) => {
    const path = rec(r).path;
    if (blank(path)) return null;
    const note = rec(r).note;
    return `- ${cut(path, 160)}${blank(note) ? "" : ` — ${cut(note, 140)}`}`;
  });
  const commits = (ss?.commits ?? []).slice(-8).map((c) => `- ${cut(rec(c).hash, 12)} ${cut(rec(c).subject, 160)}`);
  const gates = (ss?.gates ?? [])
    .filter((g) => !blank(rec(g).choice))
    .slice(-5)
    .map((g) => `- ${cut(rec(g).label, 160)} — réponse : ${cut(rec(g).choice, 160)}`);
  const notes = (ss?.notes ?? []).slice(-8).map((n) => `- ${cut(typeof n === "string" ? n : (rec(n).text ?? ""), 220)}`);
  return [
    ...section("Références importantes", refs),
    ...section("Commits", commits),
    ...section("Décisions utilisateur récentes", gates),
    ...section("Notes", notes),
  ];
}

function toolsSection(messages: readonly ResumeMessage[]): string[] {
  const events = messages.filter((m) => m.type === "tool" && m.toolEvent).slice(-12);
  const lines = events.map((m) => {
    const ev = m.toolEvent!;
    const input = ev.input ?? {};
    const status = ev.isError === true || ev.status === "error" ? "erreur" : String(ev.status ?? "");
    const parts = [
      blank(input.path) ? null : String(input.path),
      blank(input.glob) ? null : `glob=${String(input.glob)}`,
      blank(input.pattern) ? null : `pattern=${cut(input.pattern, 80)}`,
      blank(input.description) ? null : cut(input.description, 120),
      blank(input.command) ? null : `$ ${cut(input.command, 160)}`,
    ].filter((p): p is string => p != null);
    return `- ${ev.name ?? "?"} (${status})${parts.length ? ` — ${parts.join(" · ")}` : ""}`;
  });
  return section("Outils récents", lines);
}

function exchangesSection(messages: readonly ResumeMessage[], keep: number): string[] {
  const lines = messages
    .filter(meaningful)
    .slice(-keep)
    .map((m) => {
      const [label, n] = m.type === "user" ? ["User", 900] : m.type === "assistant" ? ["Assistant", 700] : ["Erreur", 350];
      return `- ${label}: ${cut(textOf(m), n).replace(/\n/g, "\n  ")}`;
    });
  return section("Derniers échanges utiles", lines);
}

export function buildResumeSummary(input: ResumeInput): ResumeSummary {
  const ss = input.sessionState ?? null;
  const messages = input.messages ?? [];
  const limit = Math.max(RESUME_MIN_CHARS, input.maxChars ?? RESUME_MAX_CHARS);
  const shortTitle = shortResumeTitle(input);
  const reason = blank(input.reason) ? "contexte dépassé" : String(input.reason);
  const users = messages.filter((m) => m.type === "user" && textOf(m).trim() !== "");
  const corrections = users
    .filter((m) => CORRECTION.test(textOf(m)))
    .slice(-6)
    .map((m) => `- ${cut(textOf(m), 360)}`);
  const lastUser = users.at(-1);

  const build = (keep: number) =>
    [
      "# Reprise de conversation",
      "",
      "Reprise d’une conversation dans un nouvel onglet. Tu n’as pas son historique complet ici : pars de ce résumé compact et du `session_state` copié ; la source décidera après validation si une relecture ciblée est utile.",
      ...nowSection(input),
      ...section("État de travail", [
        field("Sujet", blank(ss?.sujet) ? shortTitle : ss?.sujet),
        field("Nom session", ss?.nom),
        field("Projet", input.projectPath),
        field("Dossier courant bash", input.runBashCwd),
        field("Modèle précédent", input.model),
        field("Conversation source", input.sourceConvId),
        field("Raison de la reprise", reason),
        field("Phase", ss?.phase),
        field("Bug", ss?.bug),
        field("Fix prévu", ss?.fix),
      ]),
      ...section(
        "Corrections utilisateur explicites",
        corrections.length ? [...corrections, "↳ Ces corrections priment sur les demandes antérieures : ne restaure jamais un ancien comportement qui les contredit."] : [],
      ),
      ...chronoSection(ss),
      ...groupSection(ss, input.sourceConvId),
      ...todoSections(ss),
      ...docSections(ss),
      ...toolsSection(messages),
      ...exchangesSection(messages, keep),
      ...(input.gitSnapshot ? ["", "## État git/cwd (capturé automatiquement, pas par toi)", "```", input.gitSnapshot, "```"] : []),
      ...section("Point de reprise", [
        lastUser ? `Dernière demande user connue : ${cut(textOf(lastUser), 900)}` : null,
        "Continue depuis ce point, sans réinjecter l’ancienne conversation entière.",
      ]),
    ].join("\n");

  let keep = 10;
  let text = build(keep);
  while (text.length > limit && keep > 4) {
    keep -= 2;
    text = build(keep);
  }
  text = text.trim();
  if (text.length > limit)
    text = `${text.slice(0, Math.max(RESUME_MIN_CHARS, limit - 220)).trimEnd()}\n\n[Résumé compact tronqué automatiquement pour rester sous ${limit} caractères.]`;
  return { text, title: `Reprise — ${shortTitle}`, sourceConvId: input.sourceConvId, chars: text.length };
}
