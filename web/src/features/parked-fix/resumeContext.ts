// What a resumed parked fix hands the model: the context text from its scratch, the open points
// of its retouch checklist, and its proof captures posted in the conversation.
import { invoke } from "$lib/bridge";
import { chatPorts, createSystemCard, type TranscriptMessage } from "$features/chat";

export interface FixScratch {
  title?: string;
  subject?: string;
  reformulation?: string;
  bug?: string;
  fix?: string;
  files?: string[];
  test?: string;
  next_steps?: string[];
  retouch?: string;
  proof_mode?: string;
  proof_before_excerpt?: string;
  proof_after_excerpt?: string;
}

export interface ResumeFacts {
  id8: string;
  branch?: string;
  worktree?: string;
  slot?: number | string | null;
  retouch?: string;
  checkout?: string;
  proof?: string[];
}

export const SCRATCH_FILE = ".uifx-scratch.md";
export const CHECKLIST_BUDGET = 4000;

const trim = (v: unknown) => (typeof v === "string" ? v.trim() : "");
const cleanList = (v: unknown) => (Array.isArray(v) ? v.map(trim).filter(Boolean) : []);

/** How the fix's own worktree is taken back before any change. */
export function worktreeRule(id8: string): string {
  return `Avant toute modification, reprends le worktree du fix ${id8} (\`git worktree list\` puis \`cd\` dans le dossier de sa branche) : n'écris jamais dans le checkout principal.`;
}

export interface ChecklistGroup {
  title: string;
  items: string[];
}

export interface Checklist {
  total: number;
  groups: ChecklistGroup[];
  hidden: number;
}

/** The distinct unchecked points of a retouch checklist, kept within the character budget. */
export function parseRetouchChecklist(markdown: string, budget = CHECKLIST_BUDGET): Checklist {
  const all: ChecklistGroup[] = [];
  const seen = new Set<string>();
  let group: ChecklistGroup | null = null;
  let item: { group: ChecklistGroup; index: number } | null = null;
  let skipping = false;
  for (const line of markdown.split(/\r?\n/)) {
    const heading = /^#{1,6}\s+(.*)$/.exec(line) ?? /^\*\*(.+)\*\*\s*$/.exec(line.trim());
    if (heading) {
      all.push((group = { title: heading[1]!.trim(), items: [] }));
      item = null;
      skipping = false;
      continue;
    }
    if (/^\s*-\s\[[xX]\]/.test(line)) {
      item = null;
      skipping = false;
      continue;
    }
    const open = /^\s*- \[ \] (.*)$/.exec(line);
    if (open) {
      const text = open[1]!.trim();
      if (seen.has(text)) {
        item = null;
        skipping = true;
        continue;
      }
      seen.add(text);
      if (!group) all.push((group = { title: "", items: [] }));
      group.items.push(text);
      item = { group, index: group.items.length - 1 };
      skipping = false;
      continue;
    }
    if (/^\s+\S/.test(line) && (item || skipping)) {
      if (item) item.group.items[item.index] += ` ${line.trim()}`;
      continue;
    }
    item = null;
    skipping = false;
  }
  const total = seen.size;
  const groups: ChecklistGroup[] = [];
  let used = checklistHeading(total).length + 1;
  let kept = 0;
  outer: for (const g of all) {
    if (!g.items.length) continue;
    const cost = g.title ? g.title.length + 5 : 0;
    if (used + cost > budget) break;
    used += cost;
    const shown: ChecklistGroup = { title: g.title, items: [] };
    groups.push(shown);
    for (const text of g.items) {
      if (used + text.length + 7 > budget) break outer;
      used += text.length + 7;
      shown.items.push(text);
      kept++;
    }
  }
  return { total, groups: groups.filter((g) => g.items.length), hidden: total - kept };
}

const checklistHeading = (total: number) =>
  `Checklist retouche à traiter (${total} point(s) NON coché(s), scratch \`${SCRATCH_FILE}\` § Checklist retouche) :`;

export function renderRetouchChecklist(list: Checklist, id8: string): string {
  if (list.total === 0) return "";
  const out = ["", checklistHeading(list.total)];
  for (const g of list.groups) {
    if (g.title) out.push(`**${g.title}**`);
    for (const item of g.items) out.push(`- [ ] ${item}`);
  }
  if (list.hidden > 0)
    out.push(
      `… checklist tronquée à ${CHECKLIST_BUDGET} caractères : ${list.hidden} point(s) non affiché(s) — lire \`${SCRATCH_FILE}\` § Checklist retouche et \`~/.kelvra/manager/retouches/${id8}.md\`.`,
    );
  return out.join("\n");
}

export function resumeHandoverText(scratch: FixScratch, facts: ResumeFacts): string {
  const lines = [`Contexte du fix ${facts.id8} repris par /ke-fix (tiré de son scratch — ne pas re-enquêter) :`];
  const slot = facts.slot === null || facts.slot === undefined || facts.slot === "" ? "" : String(facts.slot);
  const rows: Array<[string, string]> = [
    ["Titre", trim(scratch.title) || trim(scratch.subject)],
    ["Demande comprise", trim(scratch.reformulation)],
    ["Bug", trim(scratch.bug)],
    ["Correctif", trim(scratch.fix)],
    ["Fichiers", cleanList(scratch.files).join(", ")],
    ["Comment tester", trim(scratch.test)],
    ["Suites prévues", cleanList(scratch.next_steps).join(" ; ")],
    ["Branche", trim(facts.branch)],
    ["Worktree", trim(facts.worktree)],
    ["Slot de l’app du fix", slot],
  ];
  for (const [label, value] of rows) if (value) lines.push(`- ${label} : ${value}`);
  lines.push(worktreeRule(facts.id8));
  const checklist = renderRetouchChecklist(parseRetouchChecklist(facts.retouch ?? scratch.retouch ?? ""), facts.id8);
  if (checklist) lines.push(checklist);
  if (trim(facts.checkout)) lines.push("", "Conclusion de la session qui a garé ce fix (affichée à l’utilisateur sous la carte) :", trim(facts.checkout));
  return lines.join("\n");
}

export function reworkHandoverText(scratch: FixScratch, facts: ResumeFacts): string {
  const slot = /^is\/(\d+)/.exec(facts.branch ?? "")?.[1] ?? null;
  let text = resumeHandoverText(scratch, { ...facts, slot, retouch: scratch.retouch });
  text += "\nFix DÉGARÉ pour retravail : `cd` dans ce worktree avant toute commande ; l'app du fix démarre sur ce slot.";
  if (facts.proof?.length)
    text += `\n${facts.proof.join("\n")}\nAprès tout commit qui touche le CODE : relire \`ke-fix-park-ready.py ${facts.id8} --check\` (verdict en tête) ; à refaire → recapturer AVANT le garage.`;
  return text;
}

/** The next message carries the text with the tab's pending shell context. */
export function queueResumeHandover(store: { pendingBashContext: string[] }, text: string): void {
  store.pendingBashContext = [...store.pendingBashContext, text];
}

export interface ProofImage {
  label: string;
  name: string;
  imgId: string;
  media_type: "image/png";
}

async function readBytes(path: string): Promise<Uint8Array<ArrayBuffer>> {
  const bytes = await invoke<number[]>("plugin:fs|read_file", { path });
  return Uint8Array.from(bytes ?? []);
}

/** "avant" and "après" into the image store; a missing path or a failed read is reported missing. */
export async function loadProofImages(id8: string, paths: { before?: string | null; after?: string | null }): Promise<{ images: ProofImage[]; missing: string[] }> {
  const images: ProofImage[] = [];
  const missing: string[] = [];
  const store = chatPorts.images;
  for (const [key, label] of [["before", "avant"], ["after", "après"]] as const) {
    const path = paths[key];
    try {
      if (!path || !store) throw new Error("absent");
      const name = `${id8}-${label}.png`;
      const imgId = await store.putImage(new File([await readBytes(path)], name, { type: "image/png" }), "image/png");
      images.push({ label, name, imgId, media_type: "image/png" });
    } catch {
      missing.push(label);
    }
  }
  return { images, missing };
}

function base64Of(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

export async function loadProofShots(paths: { origin?: string | null; before?: string | null; after?: string | null }): Promise<Record<string, string>> {
  const shots: Record<string, string> = {};
  for (const key of ["origin", "before", "after"] as const) {
    const path = paths[key];
    if (!path) continue;
    try {
      shots[key] = `data:image/png;base64,${base64Of(await readBytes(path))}`;
    } catch {
      /* a capture that cannot be read is left out */
    }
  }
  return shots;
}

export function missingProofLine(missing: readonly string[], waiver?: string | null): string | null {
  if (!missing.length) return null;
  let line = `⚠️ Pas de capture ${missing.join(" ni ")}`;
  if (missing.includes("avant") && trim(waiver)) line += ` — motif déclaré : ${trim(waiver)}`;
  return `${line}.`;
}

export function journalProofBody(scratch: FixScratch): string | null {
  if (scratch.proof_mode !== "journal") return null;
  const parts: string[] = [];
  for (const [word, excerpt] of [["Avant", scratch.proof_before_excerpt], ["Après", scratch.proof_after_excerpt]] as const) {
    if (trim(excerpt)) parts.push(`**${word}**\n\`\`\`\n${excerpt}\n\`\`\``);
  }
  return parts.length ? parts.join("\n\n") : null;
}

export function postProofImagesCard(
  store: { messages: TranscriptMessage[] },
  id8: string,
  images: readonly ProofImage[],
  warning: string | null,
  journalBody: string | null,
): TranscriptMessage {
  const text = journalBody
    ? `📜 **Preuve du fix ${id8}** · journal\n\n${journalBody}`
    : `📸 **Captures du fix ${id8}**${warning ? `\n\n${warning}` : ""}`;
  const card = createSystemCard(text);
  if (images.length) card.images = images.map((i) => ({ ...i }));
  store.messages.push(card);
  return card;
}
