// Mail messages as Markdown: headers, body, the attachments' table and their readings.
import { inflateBudgetSpent, shareInflateBudget } from "$features/containers";
import { countWords, type DocumentText } from "./documentText";

export interface MailFile {
  name: string;
  type: string;
  bytes: Uint8Array;
  markdown?: string;
  size?: number;
}

export interface MailRecord {
  from: string;
  to: string;
  cc: string;
  date: string;
  subject: string;
  body: string;
  files: MailFile[];
}

export type AttachmentReader = (file: MailFile) => Promise<string | null> | string | null;

export const MAIL_HINT = 'Lis le corps : read_file({path, sections: ["Message"]}) ; une pièce jointe : sections: ["PJ 1 — nom"] (ou "PJ 1 — nom > Titre").';

export function sizeLabel(n: number): string {
  if (n < 1024) return `${n} o`;
  const ko = n / 1024;
  if (ko < 1024) return ko < 10 ? `${ko.toFixed(1)} ko` : `${Math.round(ko)} ko`;
  return `${(ko / 1024).toFixed(1)} Mo`;
}

const errText = (err: unknown) => (err instanceof Error ? err.message : String(err));

export const BUDGET_SPENT_NOTE = "_(non lue : le document a épuisé son budget de décompression)_";

/** `source`, the mail's own bytes: its attachments spend its inflation budget, not one each. */
export async function renderMail(mail: MailRecord, readAttachment: AttachmentReader, label: string, source?: Uint8Array): Promise<DocumentText> {
  const head = ["## En-têtes"];
  const fields: Array<[string, string]> = [
    ["De", mail.from],
    ["À", mail.to],
    ["Cc", mail.cc],
    ["Date", mail.date],
    ["Objet", mail.subject],
  ];
  for (const [k, v] of fields) if (v) head.push(`- **${k}** : ${v}`);
  const parts = [head.join("\n"), `## Message\n\n${mail.body || "_(corps vide)_"}`];
  let tables = 0;
  const sizeOf = (f: MailFile) => f.size ?? f.bytes.length;
  if (mail.files.length) {
    const rows = mail.files.map((f, i) => `| ${i + 1} | ${f.name.replace(/\|/g, "¦")} | ${f.type} | ${sizeLabel(sizeOf(f))} |`);
    parts.push(["## Pièces jointes", "", "| # | Nom | Type | Taille |", "| --- | --- | --- | --- |", ...rows].join("\n"));
    for (const [i, f] of mail.files.entries()) {
      let text: string | null;
      if (source) shareInflateBudget(f.bytes, source);
      try {
        text = f.markdown ?? (inflateBudgetSpent(f.bytes) ? BUDGET_SPENT_NOTE : await readAttachment(f));
      } catch (err) {
        text = `_(non lisible : ${errText(err)})_`;
      }
      if (text === null) continue;
      tables += text.split("\n").filter((l) => l.startsWith("| --- ")).length;
      parts.push(`## PJ ${i + 1} — ${f.name}\n\n${text.trim() ? text.trim() : "_(vide)_"}`);
    }
  }
  const k = mail.files.length;
  const attachments =
    k === 0 ? "" : `${k} ${k > 1 ? "pièces jointes" : "pièce jointe"} (${mail.files.map((f) => `${f.name}, ${sizeLabel(sizeOf(f))}`).join(" ; ")})`;
  const facts = [label, mail.from ? `De ${mail.from}` : "", mail.date, mail.subject ? `Objet « ${mail.subject} »` : "", `${countWords(mail.body)} mots`, attachments]
    .filter(Boolean)
    .join(" · ");
  return { markdown: parts.join("\n\n"), tables, headed: true, facts, how: MAIL_HINT };
}
