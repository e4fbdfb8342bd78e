// Filling a copy of a form: values checked against each field, text appearances drawn with the
// standard Helvetica, the changes appended to a copy as an incremental update.
import { concatBytes, latin1Bytes } from "$features/containers";
import { num, pdfStringLiteral, textWidth } from "$features/pdf-writer";
import { findField, readForm, type FormField, type FormInfo } from "./forms";
import { dict, isDict, isName, isRef, name, ref, serializePdf, str, type PdfDict, type PdfDocument, type PdfValue } from "./objects";

export interface FillResult {
  bytes: Uint8Array;
  set: Map<string, string | null>;
  errors: string[];
  notes: string[];
}

export type FillValue = string | number | boolean | null;

const TRUE_WORDS = new Set(["true", "oui", "yes", "x", "on", "1", "coché", "cochée", "coche", "cochee"]);
const FALSE_WORDS = new Set(["false", "non", "no", "off", "0", ""]);

interface NewObject {
  n: number;
  body: string;
  stream?: Uint8Array;
}

interface TextAppearanceInput {
  text: string;
  w: number;
  h: number;
  size: number;
  colour: string;
  multiline: boolean;
  align: number;
  bg?: number[];
  bc?: number[];
  cells: number;
}

const colourOp = (c: number[], stroke: boolean) => {
  const op = c.length === 1 ? "g" : c.length === 3 ? "rg" : "k";
  return `${c.map(num).join(" ")} ${stroke ? op.toUpperCase() : op}`;
};

/** Longest value a field takes when it names no MaxLen of its own. */
export const FIELD_TEXT_CAP = 32 * 1024;

/** The first `maxLines` lines of the text wrapped within the width; the rest is never measured. */
function wrap(text: string, width: number, size: number, maxLines: number): string[] {
  const out: string[] = [];
  for (const para of text.split(/\r?\n/)) {
    let line = "";
    for (const word of para.split(" ")) {
      const candidate = line ? `${line} ${word}` : word;
      if (line && textWidth(candidate, "F1", size) > width) {
        out.push(line);
        if (out.length >= maxLines) return out;
        line = word;
      } else line = candidate;
    }
    out.push(line);
    if (out.length >= maxLines) return out;
  }
  return out;
}

export function textAppearance(a: TextAppearanceInput): string {
  const { w, h } = a;
  let size = a.size || (a.multiline ? 10 : Math.min(12, Math.max(4, (h - 2) * 0.7)));
  const single = a.text.replace(/\r?\n/g, " ");
  const fits = (s: number) =>
    a.cells > 0 ? [...single].every((c) => textWidth(c, "F1", s) <= w / a.cells - 1) : textWidth(single, "F1", s) <= w - 4;
  if (!a.multiline) while (size > 4 && !fits(size)) size -= 0.5;
  const top = a.multiline ? h - 2 - size : 0;
  // Lines whose glyphs (0.75 of the size above the baseline) fall wholly below the clip are not
  // drawn: the viewer would never show them.
  const visible = Math.max(1, Math.ceil((top + 0.75 * size - 1) / (1.15 * size)));
  const lines = a.multiline ? wrap(a.text, w - 4, size, visible) : [single];
  const ops: string[] = [];
  if (a.bg && [1, 3, 4].includes(a.bg.length)) ops.push(`${colourOp(a.bg, false)} 0 0 ${num(w)} ${num(h)} re f`);
  if (a.bc && [1, 3, 4].includes(a.bc.length)) ops.push(`${colourOp(a.bc, true)} 0.5 0.5 ${num(w - 1)} ${num(h - 1)} re S`);
  ops.push("/Tx BMC", "q", `1 1 ${num(w - 2)} ${num(h - 2)} re W n`, "BT", `/KeHelv ${num(size)} Tf`, a.colour);
  let y = a.multiline ? top : Math.max(1, (h - size) / 2 + 0.22 * size);
  if (a.cells > 0) {
    [...single].forEach((c, i) => {
      const x = (i + 0.5) * (w / a.cells) - textWidth(c, "F1", size) / 2;
      ops.push(`1 0 0 1 ${num(x)} ${num(y)} Tm`, `${pdfStringLiteral(c)} Tj`);
    });
  } else
    for (const line of lines) {
      const lw = textWidth(line, "F1", size);
      const x = a.align === 1 ? (w - lw) / 2 : a.align === 2 ? w - 2 - lw : 2;
      ops.push(`1 0 0 1 ${num(x)} ${num(y)} Tm`, `${pdfStringLiteral(line)} Tj`);
      y -= 1.15 * size;
    }
  ops.push("ET", "Q", "EMC");
  return ops.join("\n");
}

function textString(text: string): PdfValue {
  if ([...text].every((c) => c >= " " && c <= "~")) return str(latin1Bytes(text));
  const out = [0xfe, 0xff];
  for (let i = 0; i < text.length; i++) out.push(text.charCodeAt(i) >> 8, text.charCodeAt(i) & 0xff);
  return str(new Uint8Array(out));
}

function parseDA(da: string): { size: number; colour: string } {
  const size = Number(/(-?[\d.]+)\s+Tf/.exec(da)?.[1] ?? 0);
  const colours = [...da.matchAll(/((?:-?[\d.]+\s+){1,4})(g|rg|k)\b/g)];
  const last = colours.at(-1);
  return { size: Number.isFinite(size) ? size : 0, colour: last ? `${last[1]!.trim()} ${last[2]}` : "0 g" };
}

const dictText = (v: PdfValue) => (v && typeof v === "object" && !Array.isArray(v) && v.t === "str" ? new TextDecoder("latin1").decode(v.v) : null);

export function writeIncrementalUpdate(
  source: Uint8Array,
  doc: PdfDocument,
  changed: Map<number, PdfDict>,
  added: NewObject[],
): Uint8Array {
  const last = source[source.length - 1];
  let text = last === 10 || last === 13 ? "" : "\n";
  const offsets = new Map<number, number>();
  const chunks: Uint8Array[] = [source];
  let size = source.length;
  const write = (s: string | Uint8Array) => {
    const b = typeof s === "string" ? latin1Bytes(s) : s;
    chunks.push(b);
    size += b.length;
  };
  if (text) write(text);
  text = "";
  for (const [n, d] of changed) {
    offsets.set(n, size);
    write(`${n} ${doc.gen(n)} obj\n${serializePdf(d)}\nendobj\n`);
  }
  for (const o of added) {
    offsets.set(o.n, size);
    if (o.stream) {
      write(`${o.n} 0 obj\n${o.body}\nstream\n`);
      write(o.stream);
      write("\nendstream\nendobj\n");
    } else write(`${o.n} 0 obj\n${o.body}\nendobj\n`);
  }
  const copied = ["Root", "Info", "ID"].filter((k) => doc.trailer.v.has(k)).map((k) => `/${k} ${serializePdf(doc.trailer.v.get(k)!)}`).join("");
  const runsOf = (nums: number[]) => {
    const runs: Array<[number, number[]]> = [];
    for (const n of nums.sort((a, b) => a - b)) {
      const r = runs.at(-1);
      if (r && r[0] + r[1].length === n) r[1].push(n);
      else runs.push([n, [n]]);
    }
    return runs;
  };
  const gen = (n: number) => (changed.has(n) ? doc.gen(n) : 0);
  if (doc.xrefIsStream) {
    const self = Math.max(doc.size(), ...added.map((o) => o.n + 1));
    const at = size;
    offsets.set(self, at);
    const runs = runsOf([...offsets.keys()]);
    const data: number[] = [];
    for (const [, nums] of runs)
      for (const n of nums) {
        const off = offsets.get(n)!;
        const g = n === self ? 0 : gen(n);
        data.push(1, (off >>> 24) & 0xff, (off >>> 16) & 0xff, (off >>> 8) & 0xff, off & 0xff, (g >> 8) & 0xff, g & 0xff);
      }
    const index = runs.map(([first, nums]) => `${first} ${nums.length}`).join(" ");
    write(`${self} 0 obj\n<</Type/XRef/Size ${self + 1}/W[1 4 2]/Index[${index}]${copied}/Prev ${doc.lastXref}/Length ${data.length}>>\nstream\n`);
    write(new Uint8Array(data));
    write(`\nendstream\nendobj\nstartxref\n${at}\n%%EOF\n`);
  } else {
    const at = size;
    let x = "xref\n";
    for (const [first, nums] of runsOf([...offsets.keys()])) {
      x += `${first} ${nums.length}\n`;
      for (const n of nums) x += `${String(offsets.get(n)).padStart(10, "0")} ${String(gen(n)).padStart(5, "0")} n\r\n`;
    }
    const next = Math.max(doc.size(), ...added.map((o) => o.n + 1));
    x += `trailer\n<</Size ${next}${copied}/Prev ${doc.lastXref}>>\nstartxref\n${at}\n%%EOF\n`;
    write(x);
  }
  return concatBytes(chunks);
}

const valueAsText = (v: FillValue): string => (typeof v === "boolean" ? (v ? "oui" : "non") : v === null || v === undefined ? "" : String(v));

export async function fillForm(bytes: Uint8Array, values: Record<string, FillValue>): Promise<FillResult> {
  const form: FormInfo = await readForm(bytes);
  const doc = form.doc;
  if (!form.fields.length) throw new Error(form.xfa ? "formulaire XFA seul : pas de champs AcroForm à remplir" : "aucun champ de formulaire dans ce PDF");
  const notes = form.xfa ? ["formulaire hybride : couche XFA retirée de la copie, ses champs restent remplissables"] : [];
  const errors: string[] = [];
  let next = doc.size();
  const fontNum = next++;
  const added: NewObject[] = [{ n: fontNum, body: "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>" }];
  const changed = new Map<number, PdfDict>();
  const copyOf = async (n: number): Promise<PdfDict | null> => {
    if (changed.has(n)) return changed.get(n)!;
    const d = await doc.get(n);
    if (!isDict(d)) return null;
    const c: PdfDict = { t: "dict", v: new Map(d.v) };
    changed.set(n, c);
    return c;
  };
  const written: FormField[] = [];
  for (const [key, raw] of Object.entries(values)) {
    const found = findField(form.fields, key);
    if (typeof found === "string") {
      errors.push(found);
      continue;
    }
    const f = found;
    const s = f.short;
    if (f.readOnly) errors.push(`${s} : champ en lecture seule`);
    else if (!f.ref) errors.push(`${s} : champ sans objet propre, non modifiable`);
    else if (f.type === "signature") errors.push(`${s} : signature, non remplissable`);
    else if (f.type === "button") errors.push(`${s} : bouton, non remplissable`);
    else {
      const snapshot = new Map(changed);
      const addedBefore = added.length;
      const nextBefore = next;
      const problem = await (async (): Promise<string | null> => {
        const own = await copyOf(f.ref!.n);
        if (!own) return `${s} : objet illisible`;
        const text = valueAsText(raw);
        const cap = f.maxLen ?? FIELD_TEXT_CAP;
        if (text.length > FIELD_TEXT_CAP && text.length > cap) return `${s} : ${text.length} caractères, ${cap} au plus`;
        if (f.type === "checkbox" || f.type === "radio") {
          let option = f.options.find((o) => o.toLowerCase() === text.toLowerCase());
          if (!option && f.type === "checkbox" && TRUE_WORDS.has(text.toLowerCase())) option = f.options[0];
          if (!option && !FALSE_WORDS.has(text.toLowerCase()))
            return f.type === "checkbox" ? `${s} : « ${text} » ; attendu oui/non` : `${s} : « ${text} » ; attendu ${f.options.join(", ")}`;
          const state = option ?? "Off";
          own.v.set("V", name(state));
          for (const w of f.widgets) {
            const wd = w.n === f.ref!.n ? own : await copyOf(w.n);
            if (!wd) continue;
            const ap = await doc.resolve(wd.v.get("AP"));
            const nAp = isDict(ap) ? await doc.resolve(ap.v.get("N")) : null;
            wd.v.set("AS", name(isDict(nAp) && nAp.v.has(state) ? state : "Off"));
          }
          return null;
        }
        if (f.type === "choice") {
          const ffv = await doc.resolve(f.node.v.get("Ff"));
          const edit = typeof ffv === "number" && (ffv & (1 << 18)) !== 0;
          if (!edit && !f.options.includes(text)) return `${s} : « ${text} » hors liste (${f.options.slice(0, 12).join(", ")})`;
        }
        if (text.length > cap) return `${s} : ${text.length} caractères, ${cap} au plus`;
        own.v.set("V", textString(text));
        for (const w of f.widgets) {
          const wd = w.n === f.ref!.n ? own : await copyOf(w.n);
          if (!wd) continue;
          const rect = await doc.resolve(wd.v.get("Rect"));
          if (!Array.isArray(rect) || rect.length !== 4 || !rect.every((x) => typeof x === "number")) continue;
          const [x1, y1, x2, y2] = rect as number[];
          const width = Math.abs(x2! - x1!);
          const height = Math.abs(y2! - y1!);
          let da = dictText(wd.v.get("DA") ?? null) ?? dictText(f.node.v.get("DA") ?? null);
          let parent = wd.v.get("Parent");
          for (let i = 0; da === null && parent && i < 20; i++) {
            const p = await doc.resolve(parent);
            if (!isDict(p)) break;
            da = dictText(p.v.get("DA") ?? null);
            parent = p.v.get("Parent");
          }
          da ??= dictText((form.acroForm?.v.get("DA") as PdfValue) ?? null) ?? "";
          const { size, colour } = parseDA(da);
          const q = await doc.resolve(wd.v.get("Q") ?? f.node.v.get("Q"));
          const mk = await doc.resolve(wd.v.get("MK"));
          const nums = (v: PdfValue | undefined) => (Array.isArray(v) && v.every((x) => typeof x === "number") ? (v as number[]) : undefined);
          const content = textAppearance({
            text,
            w: width,
            h: height,
            size,
            colour,
            multiline: f.multiline,
            align: typeof q === "number" ? q : 0,
            bg: isDict(mk) ? nums(await doc.resolve(mk.v.get("BG"))) : undefined,
            bc: isDict(mk) ? nums(await doc.resolve(mk.v.get("BC"))) : undefined,
            cells: f.comb ? (f.maxLen ?? 0) : 0,
          });
          const stream = latin1Bytes(content);
          const n = next++;
          added.push({
            n,
            body: `<</Type/XObject/Subtype/Form/BBox[0 0 ${num(width)} ${num(height)}]/Resources<</Font<</KeHelv ${fontNum} 0 R>>>>/Length ${stream.length}>>`,
            stream,
          });
          wd.v.set("AP", dict([["N", ref(n)]]));
        }
        return null;
      })();
      if (problem) {
        errors.push(problem);
        changed.clear();
        for (const [k, v] of snapshot) changed.set(k, v);
        added.length = addedBefore;
        next = nextBefore;
      } else written.push(f);
    }
  }
  if (!written.length) throw new Error(errors.length ? errors.join(" ; ") : "aucune valeur à écrire");
  const fixAcro = (d: PdfDict) => {
    d.v.set("NeedAppearances", true);
    d.v.delete("XFA");
  };
  if (form.acroFormRef) {
    const a = await copyOf(form.acroFormRef.n);
    if (a) fixAcro(a);
  } else if (form.acroForm) {
    const root = doc.trailer.v.get("Root");
    if (isRef(root)) {
      const cat = await copyOf(root.n);
      if (cat) {
        const a: PdfDict = { t: "dict", v: new Map(form.acroForm.v) };
        fixAcro(a);
        cat.v.set("AcroForm", a);
      }
    }
  }
  const out = writeIncrementalUpdate(bytes, doc, changed, added);
  const reread = await readForm(out);
  const set = new Map<string, string | null>();
  for (const f of written) set.set(f.short, reread.fields.find((g) => g.name === f.name)?.value ?? null);
  return { bytes: out, set, errors, notes };
}

