// Apple Pages documents: the body text storage with its styles and attachments, floating
// objects, headers and footers.
import { readIworkObjects, ProtoMessage, type IworkObjects } from "$features/containers";
import { numbersTableGrid, type Cell } from "$features/data-tables";
import { collapse, documentFromBlocks, markdownTable, type DocumentText } from "./documentText";

const RENDERED_TYPES = new Set([2011, 6000, 3005, 3008]);
const MAX_DEPTH = 8;

interface Ctx {
  objects: IworkObjects;
  storagesDone: Set<number>;
  tablesDone: Set<number>;
  tables: number;
}

interface Run {
  at: number;
  ref: number | undefined;
}

const runsOf = (storage: ProtoMessage, field: number): Run[] =>
  (storage.sub(field)?.subs(1) ?? []).map((r) => ({ at: r.num(1) ?? 0, ref: r.ref(2) })).sort((a, b) => a.at - b.at);

const inForce = (runs: Run[], p: number): Run | undefined => {
  let found: Run | undefined;
  for (const r of runs) if (r.at <= p) found = r;
  return found;
};

function headingLevel(ctx: Ctx, styleId: number | undefined): number | null {
  for (let step = 0; styleId !== undefined && step <= MAX_DEPTH; step++) {
    const style = ctx.objects.get(styleId)?.body;
    if (!style) return null;
    const level = style.sub(12)?.num(27);
    if (level !== undefined && level <= 8) return level;
    styleId = style.sub(1)?.ref(3);
  }
  return null;
}

function cleanLine(text: string): string {
  return text
    .replace(/[\u0000-\u0009\u000b-\u001f\ufffc]/g, " ")
    .replace(/[ \u00a0]+/g, " ")
    .trim();
}

function renderStorage(ctx: Ctx, id: number | undefined, depth: number): string {
  if (id === undefined || ctx.storagesDone.has(id) || depth > MAX_DEPTH) return "";
  const storage = ctx.objects.get(id)?.body;
  if (!storage) return "";
  ctx.storagesDone.add(id);
  const text = storage
    .all(3)
    .map((v) => (v instanceof Uint8Array ? new TextDecoder().decode(v) : ""))
    .join("");
  const paraRuns = runsOf(storage, 5);
  const listRuns = runsOf(storage, 7);
  const attachRuns = runsOf(storage, 9);
  const blocks: string[] = [];
  let p = 0;
  for (const line of text.split("\n")) {
    const extras: string[] = [];
    for (let i = 0; i < line.length; i++) {
      if (line[i] !== "\ufffc") continue;
      const run = attachRuns.find((r) => r.at === p + i);
      const att = run?.ref === undefined ? undefined : ctx.objects.get(run.ref);
      if (att?.type === 2003) {
        const rendered = renderObject(ctx, att.body.ref(1), depth + 1);
        if (rendered) extras.push(rendered);
      }
    }
    const clean = cleanLine(line);
    if (clean) {
      const level = headingLevel(ctx, inForce(paraRuns, p)?.ref);
      if (level !== null) blocks.push(`${"#".repeat(Math.min(level + 1, 6))} ${clean.replace(/\u2028/g, " ")}`);
      else {
        const list = inForce(listRuns, p)?.ref;
        const bullet = list !== undefined && (ctx.objects.get(list)?.body.num(11) ?? 0) !== 0;
        blocks.push(`${bullet ? "- " : ""}${clean.replace(/\u2028/g, "\n")}`);
      }
    }
    blocks.push(...extras);
    p += line.length + 1;
  }
  return blocks.join("\n\n");
}

function renderObject(ctx: Ctx, id: number | undefined, depth: number): string {
  if (id === undefined || depth > MAX_DEPTH) return "";
  const o = ctx.objects.get(id);
  if (!o) return "";
  const b = o.body;
  if (o.type === 6000) {
    if (ctx.tablesDone.has(id)) return "";
    ctx.tablesDone.add(id);
    const model = ctx.objects.get(b.ref(2) ?? -1)?.body;
    if (!model) return "";
    const rows = numbersTableGrid(ctx.objects, model)
      .rows.map((r) => r.map((c: Cell) => collapse(c === null ? "" : String(c))))
      .filter((r) => r.some((c) => c !== ""));
    const t = markdownTable(rows);
    if (t) ctx.tables++;
    return t;
  }
  if (o.type === 2011) {
    const inner = ctx.objects.get(b.ref(3) ?? -1)?.body;
    return renderStorage(ctx, inner?.ref(1) ?? b.ref(4), depth + 1);
  }
  if (o.type === 3008)
    return b
      .subs(2)
      .map((m) => renderObject(ctx, m.num(1), depth + 1))
      .filter(Boolean)
      .join("\n\n");
  if (o.type === 3005) {
    const info = b.sub(1);
    const desc = info?.str(8);
    const captionId = info?.num(13) ? undefined : (() => {
      const cap = ctx.objects.get(info?.ref(11) ?? -1)?.body;
      return cap?.sub(1)?.ref(4) ?? cap?.ref(2);
    })();
    return [desc ? `[Image : ${desc}]` : "", renderStorage(ctx, captionId, depth + 1)].filter(Boolean).join("\n\n");
  }
  return "";
}

/** Nested messages (three levels down) made of exactly one reference to a rendered object. */
function attachedRefs(ctx: Ctx, msg: ProtoMessage, level: number, out: number[]): void {
  if (level > 3) return;
  for (const values of msg.fields.values())
    for (const v of values) {
      if (!(v instanceof Uint8Array)) continue;
      let sub: ProtoMessage;
      try {
        sub = ProtoMessage.decode(v);
      } catch {
        continue;
      }
      const only = sub.fields.size === 1 ? sub.num(1) : undefined;
      if (only !== undefined && sub.all(1).length === 1 && RENDERED_TYPES.has(ctx.objects.get(only)?.type ?? -1)) out.push(only);
      else attachedRefs(ctx, sub, level + 1, out);
    }
}

export async function readPages(bytes: Uint8Array): Promise<DocumentText> {
  const objects = await readIworkObjects(bytes, "Pages");
  const doc = objects.get(1);
  if (!doc) throw new Error("Pages illisible : document absent");
  const ctx: Ctx = { objects, storagesDone: new Set(), tablesDone: new Set(), tables: 0 };
  const texts: string[] = [];
  const add = (t: string) => {
    if (t && !texts.includes(t)) texts.push(t);
  };
  add(renderStorage(ctx, doc.body.ref(4), 0));
  const holders = [doc.body.ref(3), ...doc.body.subs(48).map((m) => m.num(1))];
  for (const h of holders) {
    const o = h === undefined ? undefined : objects.get(h);
    if (!o) continue;
    const found: number[] = [];
    attachedRefs(ctx, o.body, 1, found);
    for (const id of found) add(renderObject(ctx, id, 1));
  }
  const headers: string[] = [];
  const footers: string[] = [];
  const both: string[] = [];
  const push = (list: string[], t: string) => {
    if (t && !list.includes(t)) list.push(t);
  };
  for (const [, o] of objects) {
    if (o.type === 10143) {
      for (const r of o.body.subs(1)) push(headers, renderStorage(ctx, r.num(1), 1));
      for (const r of o.body.subs(2)) push(footers, renderStorage(ctx, r.num(1), 1));
    } else if (o.type === 2001 && o.body.num(1) === 1) {
      for (const [, values] of o.body.fields)
        for (const v of values)
          if (v instanceof Uint8Array) {
            try {
              const ref = ProtoMessage.decode(v).num(1);
              if (ref !== undefined && objects.get(ref)) push(both, renderStorage(ctx, ref, 1));
            } catch {
              /* not a reference */
            }
          }
    }
  }
  if (headers.length) texts.push(`## En-tête\n\n${headers.join("\n\n")}`);
  if (footers.length) texts.push(`## Pied de page\n\n${footers.join("\n\n")}`);
  if (both.length) texts.push(`## En-têtes et pieds de page\n\n${both.join("\n\n")}`);
  if (!texts.join("").trim()) throw new Error("Pages illisible : aucun texte");
  return documentFromBlocks(texts, ctx.tables);
}
