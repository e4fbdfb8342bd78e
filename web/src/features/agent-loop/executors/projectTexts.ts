// The plain texts that peek, search_files and list_files answer, built from the back end's
// records so the model always reads the same compact, line-oriented shapes.

export interface DocRef {
  path: string;
  subject: string;
}

export interface ProjectOverview {
  project_root: string;
  memory_file: { path: string; content: string } | null;
  refs: DocRef[];
  recent_logs: DocRef[];
  git: { status_short: string; commits: { hash: string; subject: string }[] } | null;
}

export interface OverviewFlags {
  memoryAlreadyRead: boolean;
  docsAlreadyRead: boolean;
  logsAlreadyRead: boolean;
  forceRead: boolean;
}

const FENCE = "```";
const alreadyRead = (what: string) => `- Déjà injecté/lu plus tôt dans cette conversation : ${what}. Relancer avec \`force_read:true\` pour relire.`;

export function projectOverviewText(o: ProjectOverview, flags: OverviewFlags): string {
  const out = [`# Projet : ${o.project_root}`, "", "## Fichier de mémoire générale"];
  if (o.memory_file && (!flags.memoryAlreadyRead || flags.forceRead))
    out.push(`path: ${o.memory_file.path}`, `${FENCE}md`, o.memory_file.content.trim(), FENCE);
  else if (o.memory_file) out.push(alreadyRead(o.memory_file.path));
  else out.push("- Aucun `AGENTS.md` ou `CLAUDE.md` trouvé à la racine du projet.");
  const section = (title: string, list: readonly DocRef[], listedBefore: boolean, what: string, none: string) => {
    out.push("", title);
    if (listedBefore && !flags.forceRead) out.push(alreadyRead(what));
    else if (list.length) for (const r of list) out.push(`- ${r.path} — ${r.subject}`);
    else out.push(none);
  };
  section("## Références", o.refs, flags.docsAlreadyRead, "liste des références `doc/`", "- Aucune référence dans `doc/_INDEX.md`.");
  section("## Derniers logs", o.recent_logs, flags.logsAlreadyRead, "logs récents", "- Aucun log récent dans `doc/_INDEX.md`.");
  out.push("", "## Git");
  if (o.git) {
    out.push("### Status", FENCE, o.git.status_short || "(clean)", FENCE, "### 5 derniers commits");
    if (o.git.commits.length) for (const c of o.git.commits) out.push(`- ${c.hash} ${c.subject}`);
    else out.push("- Aucun commit trouvé.");
  } else out.push("- Git indisponible pour ce projet.");
  return out.join("\n");
}

/** A past message as the already-read tests see it. */
export interface SeenMessage {
  content?: unknown;
  contextFiles?: unknown;
  toolEvent?: { result?: unknown } | null;
}

const lastSegment = (p: string) => p.split(/[\\/]/).filter(Boolean).pop() ?? "";

function textsOf(m: SeenMessage): string[] {
  const texts: string[] = [];
  if (typeof m.content === "string") texts.push(m.content);
  if (typeof m.toolEvent?.result === "string") texts.push(m.toolEvent.result);
  return texts;
}

function listsFile(m: SeenMessage, path: string): boolean {
  if (!Array.isArray(m.contextFiles)) return false;
  return m.contextFiles.some((f) => {
    const o = (f ?? {}) as Record<string, unknown>;
    const p = typeof o.path === "string" && o.path ? o.path : typeof o.name === "string" ? o.name : "";
    return !!p && (p === path || lastSegment(p) === lastSegment(path));
  });
}

/** Which parts of the overview the conversation has already shown the model. */
export function overviewAlreadyRead(messages: readonly SeenMessage[], memoryPath: string | null): Omit<OverviewFlags, "forceRead"> {
  const texts = messages.flatMap(textsOf);
  const memoryAlreadyRead =
    !!memoryPath &&
    (messages.some((m) => listsFile(m, memoryPath)) ||
      texts.some(
        (t) =>
          t.startsWith("🧠 Contexte injecté") ||
          (t.includes("<context_file") && t.includes(memoryPath)) ||
          t.includes("CLAUDE.md injecté") ||
          (t.includes("## Fichier de mémoire générale") && t.includes(`path: ${memoryPath}`)),
      ));
  const catalogue = (t: string) => t.startsWith("📚 Catalogue doc listé");
  return {
    memoryAlreadyRead,
    docsAlreadyRead: texts.some((t) => catalogue(t) || t.includes("### Refs disponibles") || /## Références\r?\n- doc\//.test(t)),
    logsAlreadyRead: texts.some((t) => catalogue(t) || t.includes("### Logs récents") || /## Derniers logs\r?\n- doc\/log\//.test(t)),
  };
}

export interface SearchHit {
  path: string;
  line: number;
  content?: string | null;
}

export interface SearchAnswer {
  hits: SearchHit[];
  totalMatches: number;
  timedOut: boolean;
}

export const searchContextNote = (chars: number): string =>
  `Extrait centré : au plus ${chars} caractère(s) de chaque côté du match, retours à la ligne inclus. Pour approfondir : read_file(offset/limit).`;

export function searchListingText(answer: SearchAnswer, folder: string, contextNote: string): string {
  const blocks: string[] = [];
  const groups = new Map<string, SearchHit[]>();
  for (const h of answer.hits) {
    if (!h.line) blocks.push(h.content ? `${h.path}\n${h.content}` : h.path);
    else groups.set(h.path, [...(groups.get(h.path) ?? []), h]);
  }
  for (const [path, hits] of groups) {
    const lines = [`${path}:`];
    hits.forEach((h, i) => {
      if (i > 0 && h.line > hits[i - 1]!.line + 1) lines.push("…");
      lines.push(`${h.line}: ${h.content ?? ""}`);
    });
    blocks.push(lines.join("\n"));
  }
  const shown = answer.hits.filter((h) => h.line).length;
  const total = answer.totalMatches;
  const found = answer.timedOut ? `au moins ${total} trouvé(s) avant timeout` : `${total} trouvé(s)`;
  const head = `${shown} affiché(s) sur ${found} — recherche dans : ${folder}. ${contextNote}`;
  const foot = [
    total - shown > 0 ? `+${total - shown} résultat(s) trouvé(s), non injecté(s).` : "",
    answer.timedOut ? "Recherche interrompue par timeout : total partiel, affine pattern/glob." : "",
    "Besoin de plus : relancer avec pattern/glob/max_results plus ciblés.",
  ]
    .filter(Boolean)
    .join(" ");
  return `${head}\n\n${blocks.join("\n\n")}\n\n${foot}`;
}

interface TreeNode {
  name: string;
  folder: boolean;
  children: Map<string, TreeNode>;
}

export function fileTreeText(entries: readonly { path: string; is_dir?: boolean }[]): string {
  const root: TreeNode = { name: "", folder: true, children: new Map() };
  for (const e of entries) {
    const parts = e.path.replace(/\\/g, "/").split("/").filter(Boolean);
    let node = root;
    for (const part of parts) {
      let next = node.children.get(part);
      if (!next) node.children.set(part, (next = { name: part, folder: false, children: new Map() }));
      node = next;
    }
    if (node !== root && e.is_dir === true) node.folder = true;
  }
  const lines: string[] = [];
  const walk = (node: TreeNode, depth: number) => {
    const indent = "  ".repeat(depth);
    if (node.children.size || node.folder) {
      lines.push(`${indent}${node.folder ? "d " : ""}${node.name}/`);
      for (const c of node.children.values()) walk(c, depth + 1);
    } else lines.push(`${indent}f ${node.name}`);
  };
  for (const c of root.children.values()) walk(c, 0);
  return lines.join("\n");
}
