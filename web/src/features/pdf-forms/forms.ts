// AcroForm fields: the field tree with full names, the widgets' places, the printed labels
// found from the page text, and the "Champs du formulaire" section.
import { PdfDocument, isDict, isName, isRef, isStr, pdfTextString, type PdfDict, type PdfRef, type PdfValue } from "./objects";
import { listPages, pageTextRuns, type TextRun } from "./pageText";

export type FieldType = "text" | "checkbox" | "radio" | "choice" | "signature" | "button";

export interface FormField {
  page: number;
  top: number;
  left: number;
  down: number;
  name: string;
  short: string;
  type: FieldType;
  options: string[];
  value: string | null;
  readOnly: boolean;
  multiline: boolean;
  comb: boolean;
  maxLen?: number;
  ref: PdfRef | null;
  widgets: PdfRef[];
  /** The inherited entries, as the fill needs them. */
  node: PdfDict;
}

export interface FormInfo {
  doc: PdfDocument;
  fields: FormField[];
  xfa: boolean;
  acroForm: PdfDict | null;
  acroFormRef: PdfRef | null;
}

export const ENCRYPTED = "PDF chiffré (restrictions d'édition) : champs non modifiables sans déchiffrement";
const MAX_LISTED = 200;

const TYPE_LABELS: Record<FieldType, string> = {
  text: "texte",
  checkbox: "case",
  radio: "choix unique",
  choice: "liste",
  signature: "signature",
  button: "bouton",
};

interface Place {
  page: number;
  top: number;
  left: number;
  down: number;
}

const INHERITED = ["FT", "Ff", "V", "DA", "Opt", "MaxLen"] as const;

async function valueText(doc: PdfDocument, v: PdfValue): Promise<string | null> {
  const r = await doc.resolve(v);
  if (r === null || r === undefined) return null;
  if (isName(r)) return r.v;
  if (isStr(r)) return pdfTextString(r.v);
  if (typeof r === "number" || typeof r === "boolean") return String(r);
  if (Array.isArray(r)) {
    const parts: string[] = [];
    for (const x of r) {
      const t = await valueText(doc, x);
      if (t !== null) parts.push(t);
    }
    return parts.join(", ");
  }
  return null;
}

/** The form to fill: an encrypted file is refused, since clear objects cannot be added to it. */
export async function readForm(bytes: Uint8Array): Promise<FormInfo> {
  const doc = await PdfDocument.open(bytes);
  if (doc.encrypted) throw new Error(ENCRYPTED);
  return formOf(doc);
}

async function formOf(doc: PdfDocument): Promise<FormInfo> {
  const catalog = await doc.resolve(doc.trailer.v.get("Root"));
  const acroRaw = isDict(catalog) ? catalog.v.get("AcroForm") : undefined;
  const acroForm = await doc.resolve(acroRaw);
  if (!isDict(acroForm)) return { doc, fields: [], xfa: false, acroForm: null, acroFormRef: null };
  const places = new Map<number, Place>();
  const pages = await listPages(doc);
  for (const [i, page] of pages.entries()) {
    const annots = await doc.resolve(page.dict.v.get("Annots"));
    if (!Array.isArray(annots)) continue;
    const [, by, , ty] = page.mediaBox as [number, number, number, number];
    for (const a of annots) {
      if (!isRef(a) || places.has(a.n)) continue;
      const annot = await doc.resolve(a);
      const rect = isDict(annot) ? await doc.resolve(annot.v.get("Rect")) : null;
      if (!Array.isArray(rect) || rect.length < 4) continue;
      const [x1, y1, x2, y2] = rect as number[];
      const top = Math.max(y1!, y2!);
      const left = Math.min(x1!, x2!);
      places.set(a.n, { page: i + 1, top, left, down: Math.round((100 * (ty - top)) / (ty - by || 1)) });
    }
  }
  const fields: FormField[] = [];
  const visited = new Set<number>();
  const walk = async (v: PdfValue, parentName: string, inherited: Map<string, PdfValue>, depth: number) => {
    if (depth > 20) return;
    if (isRef(v)) {
      if (visited.has(v.n)) return;
      visited.add(v.n);
    }
    const node = await doc.resolve(v);
    if (!isDict(node)) return;
    const t = node.v.get("T");
    const partial = isStr(t) ? pdfTextString(t.v) : "";
    const full = partial ? (parentName ? `${parentName}.${partial}` : partial) : parentName;
    const inh = new Map(inherited);
    for (const k of INHERITED) if (node.v.has(k)) inh.set(k, node.v.get(k)!);
    const kids = await doc.resolve(node.v.get("Kids"));
    const kidList = Array.isArray(kids) ? kids : [];
    const childFields: PdfValue[] = [];
    for (const k of kidList) {
      const kd = await doc.resolve(k);
      if (isDict(kd) && kd.v.has("T")) childFields.push(k);
    }
    if (childFields.length) {
      for (const k of childFields) await walk(k, full, inh, depth + 1);
      return;
    }
    if (!full) return;
    const ft = await doc.resolve(inh.get("FT"));
    const ffv = await doc.resolve(inh.get("Ff"));
    const ff = typeof ffv === "number" ? ffv : 0;
    let type: FieldType;
    if (isName(ft, "Tx")) type = "text";
    else if (isName(ft, "Ch")) type = "choice";
    else if (isName(ft, "Sig")) type = "signature";
    else if (isName(ft, "Btn")) type = ff & (1 << 16) ? "button" : ff & (1 << 15) ? "radio" : "checkbox";
    else return;
    const widgets: PdfRef[] = kidList.length ? kidList.filter(isRef) : isRef(v) ? [v] : [];
    const options: string[] = [];
    if (type === "choice") {
      const opt = await doc.resolve(inh.get("Opt"));
      if (Array.isArray(opt))
        for (const o of opt) {
          const r = await doc.resolve(o);
          const first = Array.isArray(r) ? r[0] : r;
          const t = await valueText(doc, first ?? null);
          if (t !== null) options.push(t);
        }
    } else if (type === "checkbox" || type === "radio") {
      for (const w of widgets.length ? widgets : []) {
        const wd = await doc.resolve(w);
        const ap = isDict(wd) ? await doc.resolve(wd.v.get("AP")) : null;
        const n = isDict(ap) ? await doc.resolve(ap.v.get("N")) : null;
        if (isDict(n)) for (const k of n.v.keys()) if (k !== "Off" && !options.includes(k)) options.push(k);
      }
    }
    let value = await valueText(doc, inh.get("V") ?? null);
    if (value === "Off" && type !== "text" && type !== "choice") value = null;
    const ml = await doc.resolve(inh.get("MaxLen"));
    const place = widgets.map((w) => places.get(w.n)).find(Boolean);
    const field: FormField = {
      page: place?.page ?? 0,
      top: place?.top ?? 0,
      left: place?.left ?? 0,
      down: place?.down ?? 0,
      name: full,
      short: full,
      type,
      options,
      value,
      readOnly: (ff & 1) !== 0,
      multiline: type === "text" && (ff & (1 << 12)) !== 0,
      comb: type === "text" && (ff & (1 << 24)) !== 0 && typeof ml === "number",
      ref: isRef(v) ? v : null,
      widgets,
      node: (() => {
        const d: PdfDict = { t: "dict", v: new Map(node.v) };
        for (const [k, x] of inh) if (!d.v.has(k)) d.v.set(k, x);
        return d;
      })(),
    };
    if (typeof ml === "number") field.maxLen = ml;
    fields.push(field);
  };
  const roots = await doc.resolve(acroForm.v.get("Fields"));
  for (const r of Array.isArray(roots) ? roots : []) await walk(r, "", new Map(), 0);
  fields.sort((a, b) => {
    const pa = a.page || Infinity;
    const pb = b.page || Infinity;
    if (pa !== pb) return pa - pb;
    const ba = Math.round(a.top / 4);
    const bb = Math.round(b.top / 4);
    if (ba !== bb) return bb - ba;
    return a.left - b.left;
  });
  const lastPart = (n: string) => (n.split(".").at(-1) ?? n).replace(/\[\d+\]$/, "");
  const counts = new Map<string, number>();
  for (const f of fields) counts.set(lastPart(f.name), (counts.get(lastPart(f.name)) ?? 0) + 1);
  for (const f of fields) f.short = counts.get(lastPart(f.name)) === 1 ? lastPart(f.name) : f.name;
  return { doc, fields, xfa: acroForm.v.has("XFA"), acroForm, acroFormRef: isRef(acroRaw) ? acroRaw : null };
}

export function findField(fields: readonly FormField[], key: string): FormField | string {
  const exact = fields.find((f) => f.name === key || f.short === key);
  if (exact) return exact;
  const k = key.toLowerCase();
  const hits = fields.filter((f) => {
    const n = f.name.toLowerCase();
    return f.short.toLowerCase() === k || n.endsWith(`.${k}`) || n.endsWith(`.${k}[0]`);
  });
  if (hits.length === 1) return hits[0]!;
  if (hits.length > 1) return `« ${key} » ambigu (${hits.map((f) => f.short).join(", ")})`;
  return `champ « ${key} » introuvable`;
}

type Rect = [number, number, number, number];

function labelOf(runs: TextRun[]): string {
  const t = runs
    .map((r) => r.text)
    .join(" ")
    .replace(/\s+/g, " ")
    .trim();
  return t.length > 70 ? `${t.slice(0, 69)}…` : t;
}

const runWidth = (r: TextRun) => r.text.length * (r.size || 8) * 0.5;

export async function fieldLabels(doc: PdfDocument, fields: readonly FormField[]): Promise<Map<FormField, string>> {
  const out = new Map<FormField, string>();
  const pages = await listPages(doc);
  for (const [i, page] of pages.entries()) {
    const onPage = fields.filter((f) => f.page === i + 1 && f.widgets.length);
    if (!onPage.length) continue;
    const runs = await pageTextRuns(doc, page);
    const annots = await doc.resolve(page.dict.v.get("Annots"));
    const rects: Rect[] = [];
    const rectOf = new Map<number, Rect>();
    for (const a of Array.isArray(annots) ? annots : []) {
      const d = await doc.resolve(a);
      const r = isDict(d) ? await doc.resolve(d.v.get("Rect")) : null;
      if (!Array.isArray(r) || r.length < 4) continue;
      const [a1, b1, a2, b2] = r as number[];
      const rect: Rect = [Math.min(a1!, a2!), Math.min(b1!, b2!), Math.max(a1!, a2!), Math.max(b1!, b2!)];
      rects.push(rect);
      if (isRef(a)) rectOf.set(a.n, rect);
    }
    for (const f of onPage) {
      const R = rectOf.get(f.widgets[0]!.n);
      if (!R) continue;
      const [x1, y1, x2, y2] = R;
      const others = rects.filter((o) => o.some((v, k) => Math.abs(v - R[k]!) > 0.5));
      const lineRuns = runs.filter((r) => r.y >= y1 - 4 && r.y <= y2 + 2);
      const lineOthers = others.filter((o) => o[3] >= y1 - 4 && o[1] <= y2 + 2);
      const rightStop = Math.min(Infinity, ...lineOthers.filter((o) => o[0] > x2).map((o) => o[0]));
      const leftStop = Math.max(-Infinity, ...lineOthers.filter((o) => o[2] < x1).map((o) => o[2]));
      const right = lineRuns.filter((r) => r.x >= x2 - 1 && r.x < rightStop).sort((a, b) => a.x - b.x);
      const left = lineRuns.filter((r) => r.x < x1 && r.x >= leftStop - 1).sort((a, b) => a.x - b.x);
      let label = "";
      if (f.type === "checkbox" || f.type === "radio") label = labelOf(right.length ? right : left);
      else {
        const below = runs.filter((r) => r.y >= y1 - 12 && r.y <= y1 + 1 && r.x < x2 && r.x + runWidth(r) > x1);
        const highest = Math.max(-Infinity, ...below.map((r) => r.y));
        const under = below.filter((r) => r.y >= highest - 2).sort((a, b) => a.x - b.x);
        label = [labelOf(left), labelOf(under)].filter(Boolean).join(" · ");
        if (label.length > 70) label = `${label.slice(0, 69)}…`;
      }
      if (!label) {
        const above = runs.filter((r) => r.y > y2 && r.y - y2 <= 14 && r.x < x2 && r.x + runWidth(r) > x1 - 20);
        const lowest = Math.min(Infinity, ...above.map((r) => r.y));
        label = labelOf(above.filter((r) => r.y <= lowest + 2).sort((a, b) => a.x - b.x));
      }
      if (label) out.set(f, label);
    }
  }
  return out;
}

const cell = (t: string) => {
  const c = t.replace(/\|/g, "\\|").replace(/\s+/g, " ").trim();
  return c.length > 80 ? `${c.slice(0, 79)}…` : c;
};

export async function formFieldsSection(bytes: Uint8Array): Promise<string> {
  let form: FormInfo;
  try {
    // A file that opens without a user password is read; only a locked one is refused.
    const doc = await PdfDocument.open(bytes);
    if (doc.locked) throw new Error(ENCRYPTED);
    form = await formOf(doc);
  } catch (err) {
    const m = err instanceof Error ? err.message : String(err);
    return m.includes("chiffré") ? `## Champs du formulaire\n\n${m}.` : "";
  }
  const fields = form.fields.filter((f) => f.type !== "button");
  if (!fields.length) return form.xfa ? "## Champs du formulaire\n\nFormulaire XFA seul : non remplissable." : "";
  const labels = await fieldLabels(form.doc, fields.slice(0, MAX_LISTED));
  const n = fields.length;
  const lines = [
    "## Champs du formulaire",
    "",
    `${n} champ(s) dans l'ordre de lecture${n > MAX_LISTED ? ` (${MAX_LISTED} montrés)` : ""}${form.xfa ? " · formulaire hybride XFA" : ""}. Remplir une copie : write_file avec \`path\` (.pdf neuf), \`source\` (ce fichier), \`fields\` {champ: valeur}.`,
    "Un nom de champ peut mentir : choisir par le libellé (texte imprimé à côté du champ), jamais par le nom seul.",
    ...(form.doc.encrypted ? [`${ENCRYPTED}.`] : []),
    "",
    "| Place | Libellé | Champ | Type | Valeur | Choix |",
    "|---|---|---|---|---|---|",
  ];
  for (const f of fields.slice(0, MAX_LISTED)) {
    let type = TYPE_LABELS[f.type];
    if (f.readOnly) type += " (lecture seule)";
    if (f.multiline) type += " (multiligne)";
    if (f.maxLen !== undefined) type += ` (${f.maxLen} car.)`;
    const place = f.page ? `${f.page} · ${f.down} %` : "-";
    lines.push(`| ${[place, labels.get(f) ?? "", f.short, type, f.value ?? "", f.options.join(", ")].map(cell).join(" | ")} |`);
  }
  return lines.join("\n");
}
