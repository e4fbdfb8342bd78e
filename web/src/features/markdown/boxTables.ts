// Tables drawn with box-drawing characters lose their alignment when a model counts widths
// wrong; runs of such lines are realigned and fenced so they show in a fixed-width font.
const BOX_CHARS = new Set("┌┬┐├┼┤└┴┘│─━┃┏┓┗┛┣┫┳┻╋╔╦╗╠╬╣╚╩╝║═");
const HORIZONTAL_OF: Record<string, string> = { "│": "─", "║": "═", "┃": "━" };
const VERTICALS = Object.keys(HORIZONTAL_OF);
const isJunction = (ch: string) => BOX_CHARS.has(ch) && !VERTICALS.includes(ch) && !"─━═".includes(ch);

const WIDE_RANGES: ReadonlyArray<readonly [number, number]> = [
  [4352, 4447],
  [11904, 42191],
  [44032, 55203],
  [63744, 64255],
  [65072, 65103],
  [65280, 65376],
  [65504, 65510],
  [126976, 129791],
  [131072, 196605],
];

export function displayWidth(text: string): number {
  let width = 0;
  for (const ch of text) {
    const cp = ch.codePointAt(0)!;
    width += WIDE_RANGES.some(([lo, hi]) => cp >= lo && cp <= hi) ? 2 : 1;
  }
  return width;
}

const hasBoxChar = (line: string) => [...line].some((ch) => BOX_CHARS.has(ch));

/** Realigns the runs of box-table lines outside code fences and fences each run as text. */
export function fenceBoxTables(text: string): string {
  const lines = text.split("\n");
  const out: string[] = [];
  let inFence = false;
  let run: string[] = [];
  const flush = () => {
    if (run.length >= 2) out.push("```text", ...realignBoxTable(run), "```");
    else out.push(...run);
    run = [];
  };
  for (const line of lines) {
    if (line.startsWith("```")) {
      flush();
      inFence = !inFence;
      out.push(line);
    } else if (!inFence && hasBoxChar(line)) {
      run.push(line);
    } else {
      flush();
      out.push(line);
    }
  }
  flush();
  return out.join("\n");
}

export function realignBoxTable(run: string[]): string[] {
  const separator = mostFrequentVertical(run);
  if (!separator) return run;
  const isBorder = (line: string) => [...line].every((ch) => ch === " " || ch === "\t" || BOX_CHARS.has(ch));
  const cellsOf = (line: string): string[] | null => {
    if (isBorder(line) || !line.includes(separator)) return null;
    const parts = line.split(separator);
    return parts.length >= 3 ? parts : null;
  };
  const rows = run.map(cellsOf);
  const columns = Math.max(0, ...rows.map((parts) => (parts ? parts.length - 2 : 0)));
  if (columns === 0) return run;
  const widths = new Array<number>(columns).fill(0);
  for (const parts of rows) {
    if (!parts) continue;
    parts.slice(1, -1).forEach((cell, i) => (widths[i] = Math.max(widths[i]!, displayWidth(cell))));
  }
  const horizontal = HORIZONTAL_OF[separator]!;
  return run.map((line, index) => {
    const parts = rows[index];
    if (parts) {
      if (parts.length - 2 !== columns) return line;
      const cells = parts.slice(1, -1).map((cell, i) => cell + " ".repeat(widths[i]! - displayWidth(cell)));
      return [parts[0], ...cells, parts.at(-1)].join(separator);
    }
    if (!isBorder(line)) return line;
    const junctions = [...line].filter(isJunction);
    if (junctions.length !== columns + 1) return line;
    const lead = /^[ \t]*/.exec(line)![0];
    return lead + junctions[0] + widths.map((w, i) => horizontal.repeat(w) + junctions[i + 1]).join("");
  });
}

function mostFrequentVertical(run: string[]): string | null {
  let best: string | null = null;
  let bestCount = 0;
  for (const bar of VERTICALS) {
    const count = run.reduce((n, line) => n + [...line].filter((ch) => ch === bar).length, 0);
    if (count > bestCount) {
      best = bar;
      bestCount = count;
    }
  }
  return best;
}
