// The matching ladder of edit_file: strict, line endings, indentation style, whitespace-
// insensitive lines, typography; then one replacement (or all with replace_all).
import { firstLinesClip, plainTypography } from "$features/agent-guards";

export interface EditSpec {
  oldStr: string;
  newStr: string;
  replaceAll: boolean;
  description?: string;
}

export type EditApplied = { ok: true; text: string; line: number; count: number } | { ok: false; error: string };

interface Style {
  kind: "tab" | "space";
  unit: number;
}

const gcd = (a: number, b: number): number => (b === 0 ? a : gcd(b, a % b));

export function detectIndentStyle(text: string): Style | null {
  let tabs = 0;
  let spaces = 0;
  let unit = 0;
  for (const line of text.split(/\r?\n/)) {
    if (!line.trim()) continue;
    if (line.startsWith("\t")) tabs += 1;
    else {
      // Only spaces followed by text count: a run of spaces before a tab says nothing of the width.
      const run = /^( +)\S/.exec(line);
      if (run) {
        spaces += 1;
        unit = gcd(unit, run[1]!.length);
      }
    }
  }
  if (!tabs && !spaces) return null;
  if (tabs >= spaces) return { kind: "tab", unit: 1 };
  return { kind: "space", unit: Math.min(8, unit === 1 ? 2 : unit) };
}

function reindent(text: string, from: Style, to: Style): string {
  return text
    .split("\n")
    .map((line) => {
      const lead = /^[\t ]*/.exec(line)![0];
      const tabCount = (lead.match(/\t/g) ?? []).length;
      const spaceCount = lead.length - tabCount;
      const levels = from.kind === "tab" ? tabCount : Math.floor(spaceCount / from.unit);
      const indent = to.kind === "tab" ? "\t".repeat(levels) : " ".repeat(levels * to.unit);
      return indent + line.slice(lead.length);
    })
    .join("\n");
}

const countOccurrences = (hay: string, needle: string): number => {
  if (!needle) return 0;
  let n = 0;
  for (let i = hay.indexOf(needle); i >= 0; i = hay.indexOf(needle, i + needle.length)) n += 1;
  return n;
};

function lineOf(text: string, index: number): number {
  return text.slice(0, index).split("\n").length;
}

const leadingWs = (s: string): string => /^[\t ]*/.exec(s)![0];

/** Finds O in T by the ladder; gives the old and new texts to use, or null. */
function locate(T: string, O: string, N: string, replaceAll: boolean): { O: string; N: string } | null {
  if (T.includes(O)) return { O, N };
  const eol = T.includes("\r\n") ? "\r\n" : "\n";
  const toEol = (s: string) => s.replace(/\r\n/g, "\n").replace(/\n/g, eol);
  let o = toEol(O);
  let n = toEol(N);
  if (T.includes(o)) return { O: o, N: n };
  const ts = detectIndentStyle(T);
  const os = detectIndentStyle(o);
  if (ts && os && (ts.kind !== os.kind || ts.unit !== os.unit)) {
    const ro = reindent(o.replace(/\r\n/g, "\n"), os, ts).replace(/\n/g, eol);
    const at = T.indexOf(ro);
    const startsWithIndent = /^[ \t]/.test(ro);
    if (at >= 0 && (!startsWithIndent || at === 0 || T[at - 1] === "\n")) return { O: ro, N: reindent(n.replace(/\r\n/g, "\n"), os, ts).replace(/\n/g, eol) };
  }
  // Whitespace-insensitive lines: exactly one block of T must match.
  const tLines = T.split(eol);
  const oLines = o.split(eol);
  const trim = (s: string) => s.replace(/^[ \t]+|[ \t]+$/g, "");
  const oTrim = oLines.map(trim);
  let found = -1;
  for (let i = 0; i + oLines.length <= tLines.length; i++) {
    if (oTrim.every((l, k) => trim(tLines[i + k]!) === l)) {
      if (found >= 0) {
        found = -2;
        break;
      }
      found = i;
    }
  }
  if (found >= 0) {
    const block = tLines.slice(found, found + oLines.length);
    const I = leadingWs(oLines[0]!);
    const J = leadingWs(block[0]!);
    const newLines = n.split(eol).map((l) => {
      if (!l.trim()) return "";
      if (I) return l.startsWith(I) ? J + l.slice(I.length) : l;
      return J + l;
    });
    return { O: block.join(eol), N: newLines.join(eol) };
  }
  // Typography, one character for one so positions carry over.
  const nt = plainTypography(T);
  if (nt !== T) {
    const no = plainTypography(o);
    const at = nt.indexOf(no);
    if (at >= 0 && (replaceAll || countOccurrences(nt, no) === 1)) return { O: T.slice(at, at + no.length), N: n };
  }
  return null;
}

function numbered(lines: string[], from: number): string {
  return lines.map((l, i) => `${String(from + i + 1).padStart(5)}\t${l}`).join("\n");
}

function notFoundText(T: string, O: string, path: string, suffix: string): string {
  let out = `old_str introuvable dans ${path}${suffix} (essais : strict, EOL, indent, strip-ws, unicode). Excerpt cherché :\n${firstLinesClip(O)}\n`;
  const anchor = O.split(/\r?\n/).map((l) => l.trim()).find((l) => l !== "");
  if (anchor && anchor.length >= 4) {
    const lines = T.split(/\r?\n/);
    let idx = lines.findIndex((l) => l.trim() === anchor);
    if (idx < 0) idx = lines.findIndex((l) => l.includes(anchor));
    if (idx >= 0) {
      const start = Math.max(0, idx - 2);
      const end = Math.min(lines.length, idx + Math.max(O.split(/\r?\n/).length, 5));
      out += `Contenu réel autour de l'ancre (L${idx + 1}) :\n${numbered(lines.slice(start, end), start)}\n`;
    }
  }
  return out + "Conseil : compare l'excerpt cherché au contenu réel ci-dessus pour identifier la divergence. Copie le bloc EXACT du fichier (indentation comprise).";
}

export function applyEdit(T: string, spec: EditSpec, path: string, suffix: string): EditApplied {
  if (spec.replaceAll && spec.oldStr === "") return { ok: true, text: spec.newStr, line: 1, count: 1 };
  const found = locate(T, spec.oldStr, spec.newStr, spec.replaceAll);
  if (!found) return { ok: false, error: notFoundText(T, spec.oldStr, path, suffix) };
  const count = countOccurrences(T, found.O);
  if (count === 0) return { ok: false, error: notFoundText(T, spec.oldStr, path, suffix) };
  const first = T.indexOf(found.O);
  if (spec.replaceAll) return { ok: true, text: T.split(found.O).join(found.N), line: lineOf(T, first), count };
  if (count > 1)
    return {
      ok: false,
      error: `old_str trouvé ${count} fois dans ${path}${suffix}. Utilise replace_all=true OU élargis old_str avec ±5 lignes de contexte pour un match unique.`,
    };
  return { ok: true, text: T.slice(0, first) + found.N + T.slice(first + found.O.length), line: lineOf(T, first), count: 1 };
}
