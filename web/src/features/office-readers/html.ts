// HTML mail bodies as plain text.

const NAMED: Record<string, string> = {
  nbsp: "\u00a0", amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", eacute: "é", egrave: "è", ecirc: "ê", agrave: "à",
  ccedil: "ç", ugrave: "ù", ocirc: "ô", icirc: "î", euro: "€", laquo: "«", raquo: "»", rsquo: "’", lsquo: "‘",
  hellip: "…", ndash: "–", mdash: "—",
};

export function htmlToText(html: string): string {
  let t = html.replace(/<(head|style|script|title)\b[\s\S]*?<\/\1\s*>/gi, "");
  t = t.replace(/<br\b[^>]*>/gi, "\n");
  t = t.replace(/<li\b[^>]*>/gi, "\n- ");
  t = t.replace(/<\/(p|div|tr|h[1-6]|li|table|blockquote)\s*>/gi, "\n");
  t = t.replace(/<\/(td|th)\s*>/gi, " | ");
  t = t.replace(/<!--[\s\S]*?-->/g, "").replace(/<[^>]*>/g, "");
  t = t.replace(/&#x([0-9a-f]+);/gi, (_m, h: string) => String.fromCodePoint(parseInt(h, 16)));
  t = t.replace(/&#(\d+);/g, (_m, d: string) => String.fromCodePoint(Number(d)));
  t = t.replace(/&([a-z]+);/gi, (m, name: string) => NAMED[name] ?? m);
  t = t
    .split("\n")
    .map((line) => line.replace(/[ \t\u00a0]+/g, " ").trim())
    .join("\n");
  return t.replace(/\n{3,}/g, "\n\n").trim();
}
