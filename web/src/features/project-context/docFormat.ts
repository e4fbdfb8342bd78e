// The Velmora document format: a header line of " · "-separated fields, then three levels
// (summary, overview, details) split by "---" lines or by L1/L2/L3 comment markers.
export type DocMeta = Record<string, string>;

export interface DocEntry {
  filepath: string;
  filename: string;
  kind: "refdoc" | "log";
  meta: DocMeta;
}

export interface DocLevels {
  l1: string | null;
  l2: string | null;
  l3: string | null;
  raw: string;
}

export interface DocLevelLines {
  l1End: number | null;
  l2End: number | null;
  l3End: number | null;
  format: "markers" | "positional" | "none";
  totalLines: number;
}

const TAG = /^(vlm_ref|vlm_log|velmora)@(\S+)$/;
const marker = (name: string) => new RegExp(`<!--\\s*${name}\\s*-->`);
const between = (text: string, start: string, end: string): string | null => {
  const s = marker(start).exec(text);
  if (!s) return null;
  const rest = text.slice(s.index + s[0].length);
  const e = marker(end).exec(rest);
  return e ? rest.slice(0, e.index) : null;
};

const lines = (text: string): string[] => text.replace(/\r\n?/g, "\n").split("\n");

function headerFields(first: string): DocMeta {
  const meta: DocMeta = {};
  const fields = first.split(" · ").map((f) => f.trim());
  const tag = TAG.exec(fields[0] ?? "");
  if (!tag) return meta;
  meta.version = tag[2]!;
  for (const field of fields.slice(1)) {
    const colon = field.indexOf(":");
    if (colon > 0) meta[field.slice(0, colon).trim().toLowerCase()] = field.slice(colon + 1).trim();
  }
  return meta;
}

export function parseDocLevels(text: string): DocLevels {
  const raw = text;
  const byMarkers = (["L1", "L2", "L3"] as const).map((l) => between(text, `${l}_START`, `${l}_END`));
  const div = /<div[^>]*class\s*=\s*["'][^"']*\bvm-l1\b[^"']*["'][^>]*>([\s\S]*?)<\/div>/i.exec(text)?.[1] ?? null;
  const all = lines(text);
  const seps = all.map((l, i) => (i > 0 && l === "---" ? i : -1)).filter((i) => i >= 0);
  const body = all.slice(1);
  let l1 = byMarkers[0] ?? div;
  let l2 = byMarkers[1];
  let l3 = byMarkers[2];
  if (l1 === null) l1 = seps.length ? all.slice(1, seps[0]).join("\n") : body.length ? body.join("\n") : null;
  if (l2 === null && seps.length >= 2) l2 = all.slice(seps[0]! + 1, seps[1]).join("\n");
  else if (l2 === null && seps.length === 1) l2 = all.slice(seps[0]! + 1).join("\n");
  if (l3 === null && seps.length >= 2) l3 = all.slice(seps[1]! + 1).join("\n");
  const clean = (s: string | null | undefined) => (s == null ? null : s.trim());
  return { l1: clean(l1), l2: clean(l2), l3: clean(l3), raw };
}

/** Header fields plus the L1 summary; null when L1 says nothing (no subject, no key: value line). */
export function parseDocMeta(text: string): DocMeta | null {
  const first = lines(text)[0] ?? "";
  const meta = headerFields(first);
  const l1 = parseDocLevels(text).l1 ?? "";
  const l1Lines = l1.split("\n").map((l) => l.trim());
  const bold = (key: string) => {
    const re = new RegExp(`^-?\\s*\\*\\*${key}:\\*\\*\\s*(.*)$`, "i");
    for (const l of l1Lines) {
      const m = re.exec(l);
      if (m) return m[1]!.trim();
    }
    return null;
  };
  const subject = bold("subject");
  if (subject !== null) {
    meta.subject = subject;
    const brief = bold("doc_brief");
    if (brief !== null) meta.doc_brief = brief;
    return meta;
  }
  let any = false;
  for (const l of l1Lines) {
    if (!l || l.startsWith("#")) continue;
    const stripped = l.replace(/^-\s*/, "").replace(/\*\*/g, "");
    const colon = stripped.indexOf(":");
    if (colon <= 0) continue;
    meta[stripped.slice(0, colon).trim().toLowerCase()] = stripped.slice(colon + 1).trim();
    any = true;
  }
  return any ? meta : null;
}

export function locateDocLevels(text: string): DocLevelLines {
  const all = lines(text);
  const totalLines = all.length;
  const markerLine = (name: string) => {
    const re = new RegExp(`^\\s*<!--\\s*${name}\\s*-->\\s*$`);
    const i = all.findIndex((l) => re.test(l));
    return i >= 0 ? i + 1 : null;
  };
  const ends = [markerLine("L1_END"), markerLine("L2_END"), markerLine("L3_END")];
  if (ends.some((e) => e !== null)) return { l1End: ends[0]!, l2End: ends[1]!, l3End: ends[2]!, format: "markers", totalLines };
  const seps = all.map((l, i) => (i > 0 && l === "---" ? i + 1 : -1)).filter((n) => n > 0);
  if (seps.length)
    return {
      l1End: seps[0]! - 1,
      l2End: seps.length >= 2 ? seps[1]! - 1 : null,
      l3End: seps.length >= 2 ? totalLines : null,
      format: "positional",
      totalLines,
    };
  return { l1End: null, l2End: null, l3End: null, format: "none", totalLines };
}

export function isDocPath(path: string): boolean {
  const p = path.replace(/\\/g, "/");
  if (!p.toLowerCase().endsWith(".md")) return false;
  return p.includes("/doc/") || (p.split("/").pop() ?? "").startsWith("_");
}
