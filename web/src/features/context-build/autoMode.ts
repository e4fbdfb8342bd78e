// "/ke-auto <objective>": the system-prompt extra that starts the automatic task mode, and the
// stop-often switch of repair commands.
import { errorText, readText, searchDocs } from "$features/project-context";


const STOP_OFTEN_ON = /(?:^|\s)--?stop[-_\s]?often(?:\s|$|=)/i;
const STOP_OFTEN_OFF = /(?:^|\s)--?(?:no[-_\s]?stop[-_\s]?often|stop[-_\s]?often=(?:off|false|0))(?:\s|$)/i;

/** "stop_often" when asked for, "" when explicitly off, null when not mentioned. */
export function stopOftenFlag(args: string, text: string): "stop_often" | "" | null {
  const joined = `${args} ${text}`.toLowerCase();
  const on = STOP_OFTEN_ON.test(joined);
  const off = STOP_OFTEN_OFF.test(joined);
  if (!on && !off) return null;
  return on && !off ? "stop_often" : "";
}

export const AUTO_MODE_PROMPT = [
  "<ke_auto_mode>",
  "Mode ke-auto : tu conduis l'objectif de bout en bout, une tâche à la fois.",
  "1. Lis si besoin les refs reliées ci-dessous avec `read_file`.",
  "2. Découpe l'objectif en 3 à 15 tâches atomiques ordonnées et appelle `tasklist_propose` avec `objective` et `tasks` ([{num, text, recurring?}]). Inclus toujours une tâche « 99. RECURRING [condition de sortie] : <description du cycle> » et des tâches finales de documentation.",
  "3. Attends la validation de l'utilisateur avant d'exécuter quoi que ce soit.",
  "4. Ensuite, une tâche par tour : fais-la, coche-la avec `tasklist_check` ({num, done: true}), ajoute tes notes avec `tasklist_note` et les sous-tâches avec `tasklist_add`. Ne modifie jamais directement le fichier de la liste de tâches.",
  "5. À chaque passage, réévalue la condition de sortie de la tâche 99.",
  "6. Sur une erreur, arrête-toi et corrige avant de continuer.",
  "7. Quand toutes les tâches sont cochées, lance « /checkout ».",
  "Garde des tours courts, et n'évite jamais une tâche en la redécoupant.",
  "</ke_auto_mode>",
].join("\n");

const CLAUDE_MD_HEADER_LINES = 80;
const RELATED_DOCS = 5;

function firstLinesField(text: string, key: string): string | null {
  const re = new RegExp(`\\*\\*${key}:\\*\\*\\s*(.+)`, "i");
  for (const line of text.split(/\r?\n/).slice(0, 20)) {
    const m = re.exec(line);
    if (m) return m[1]!.trim();
  }
  return null;
}

async function relatedDocsBlock(projectPath: string, objective: string): Promise<string> {
  const hits = (await searchDocs(`${projectPath.replace(/[\\/]+$/, "")}/doc`, objective)).slice(0, RELATED_DOCS);
  if (!hits.length) return "";
  const lines: string[] = [];
  for (const hit of hits) {
    let subject = hit.meta.subject || null;
    let brief = hit.meta.doc_brief || null;
    if (!subject || !brief) {
      const head = await readText(projectPath, hit.filepath).catch(() => "");
      subject ??= firstLinesField(head, "subject");
      brief ??= firstLinesField(head, "doc_brief");
    }
    lines.push(`- **${hit.filename}**${subject ? ` — ${subject}` : ""}`);
    if (brief) lines.push(`  > ${brief}`);
  }
  return [
    "<ke_auto_refs>",
    "Refs reliés à l'objectif (top scores velmora, à lire avec `read_file` si pertinent) :",
    "",
    ...lines,
    "</ke_auto_refs>",
  ].join("\n");
}

async function claudeMdHeader(projectPath: string): Promise<string> {
  const text = await readText(projectPath, `${projectPath.replace(/[\\/]+$/, "")}/CLAUDE.md`).catch(() => "");
  if (!text.trim()) return "";
  const head = text.split(/\r?\n/).slice(0, CLAUDE_MD_HEADER_LINES).join("\n");
  return ["<ke_auto_claude_md>", "Extrait du CLAUDE.md projet (header) :", "", head, "</ke_auto_claude_md>"].join("\n");
}

export async function autoModeBootstrap(objective: string, projectPath: string): Promise<string> {
  const [refs, header] = await Promise.all([
    relatedDocsBlock(projectPath, objective).catch((err) => {
      console.warn("[ke-auto] related docs failed:", errorText(err));
      return "";
    }),
    claudeMdHeader(projectPath),
  ]);
  return [AUTO_MODE_PROMPT, refs, header].filter((p) => p.trim() !== "").join("\n\n");
}
