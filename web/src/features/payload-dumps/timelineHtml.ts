// A standalone HTML page comparing a conversation's dumps turn by turn. It is shown in a frame
// sandboxed without the page's origin; its one script is allowed by hash, and every model or tool
// text in it is escaped or goes through the sanitising Markdown renderer, off the page's thread past
// a short text as replies are.
import { sha256Hex } from "$lib/sha256";
import { settledReplyMarkdown, withAllSlices } from "$features/markdown";
import { normalizeDump, type NormalizedDump } from "./normalize";
import type { DumpRecord } from "./client";
import { cacheBreaks, prefixDiff, sortTurns, timelineRows, tokenClass, tokenFigure, type Cell, type TimelineRow } from "./timelineRows";

export const esc = (s: unknown): string =>
  String(s ?? "").replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]!);

const GROUPS: Record<TimelineRow["group"], string> = { sys: "Prompt système", tools: "Outils disponibles", msg: "Conversation envoyée", resp: "Sortie capturée" };

const SCRIPT = `(() => {
  const $$ = (s) => Array.from(document.querySelectorAll(s));
  const on = (id, fn) => { const b = document.getElementById(id); if (b) b.addEventListener("click", fn); };
  on("t-all", () => { const d = $$("details"); const open = d.some((x) => x.open); d.forEach((x) => (x.open = !open)); });
  on("t-stats", () => document.body.classList.toggle("no-stats"));
  on("t-hash", () => document.body.classList.toggle("show-hash"));
  on("t-diffs", () => { const d = $$("details.diff"); d.forEach((x) => (x.open = true)); if (d[0]) d[0].scrollIntoView({ block: "center" }); });
  $$(".col-head").forEach((h) => h.addEventListener("click", () => {
    const c = h.getAttribute("data-col");
    const cells = $$('[data-col="' + c + '"]');
    const closed = !h.classList.contains("collapsed");
    cells.forEach((x) => { x.classList.toggle("collapsed", closed); if (closed) x.querySelectorAll("details").forEach((d) => (d.open = false)); });
  }));
})();`;

const base64OfHex = (hex: string): string => btoa(String.fromCharCode(...hex.match(/../g)!.map((h) => parseInt(h, 16))));
export const timelineScriptHash = (): string => `sha256-${base64OfHex(sha256Hex(SCRIPT))}`;

const STYLE = `
body{margin:0;background:#14161a;color:#d8dce3;font:12px/1.4 system-ui,sans-serif}
header{position:sticky;top:0;background:#1c1f25;padding:6px 10px;border-bottom:1px solid #333;z-index:2}
header h1{font-size:14px;margin:0 8px 0 0;display:inline}.meta{margin-right:10px;color:#9aa3b2}
button{background:#262a31;color:#d8dce3;border:1px solid #444;border-radius:4px;margin-left:4px;cursor:pointer}
.grid{display:grid;gap:2px;padding:6px}.row-key{color:#9aa3b2;font-family:monospace;padding:2px 4px}
.group{grid-column:1/-1;background:#20242b;padding:3px 6px;font-weight:600;margin-top:6px}
.turn-start{border-top:1px solid #555}.cell{background:#1b1e23;padding:2px 4px;min-width:0;overflow:hidden}
.cell.break{border-left:3px solid #e04848}.cell.collapsed{max-width:15px;overflow:hidden}
.col-head{cursor:pointer;background:#20242b;padding:3px 4px}.col-head .model-changed{color:#e04848}
.hash{display:none;color:#7c8799;font-family:monospace}.show-hash .hash{display:inline}
.no-stats .tk{display:none}.tk-faint{opacity:.5}.tk-yellow{color:#e0c040}.tk-orange{color:#e08a30}.tk-red{color:#e04848}
.stable{color:#5cb85c}.drift{color:#e04848}.partial{color:#e0c040}.unique{color:#9aa3b2}
pre{white-space:pre-wrap;word-break:break-word;margin:2px 0;font-size:11px}.diff .del{color:#e07070}.diff .add{color:#70c070}
.md-error{border-left:3px solid #e04848;padding-left:4px}.empty{color:#666;font-style:italic}
.role-U{color:#8ab4f8}.role-A{color:#c58af9}.role-TU{color:#f8c88a}.role-TR{color:#8af8c5}`;

/** The render of each Markdown text of the rows, once per text, its slices all there since the page
 * has no script to draw them; null where the renderer could not load. */
async function markdownRenders(rows: readonly TimelineRow[]): Promise<Map<string, string | null>> {
  const texts = new Set(rows.flatMap((row) => row.cells.flatMap((c) => (c && !c.empty && c.format === "markdown" ? [c.text] : []))));
  return new Map(await Promise.all([...texts].map(async (text) => [text, await settledReplyMarkdown(text).then(withAllSlices, () => null)] as const)));
}

function body(cell: Cell, markdown: ReadonlyMap<string, string | null>): string {
  if (cell.empty) return `<span class="empty">(slot vide)</span>`;
  if (cell.format === "json") return `<pre>${esc(cell.text)}</pre>`;
  if (cell.format === "markdown") {
    const html = markdown.get(cell.text);
    return typeof html === "string" ? `<div class="md">${html}</div>` : `<pre class="md-error">${esc(cell.text)}</pre>`;
  }
  return `<pre>${esc(cell.text)}</pre>`;
}

function diffHtml(row: TimelineRow, from: number, to: number): string {
  const d = prefixDiff(row.cells[from]!.text, row.cells[to]!.text);
  const lines = d.lines.map((l) => `<div class="${l.kind === "-" ? "del" : l.kind === "+" ? "add" : ""}">${esc(l.kind === "…" ? l.text : `${l.kind} ${l.text}`)}</div>`).join("");
  return `<details class="diff"><summary>Préfixe réécrit ${esc(row.key)} #${from} → #${to}</summary><pre>${lines}</pre></details>`;
}

export interface TimelineOptions {
  convId: string;
  title?: string;
  cssOverride?: string;
}

export async function dumpTimelineHtml(records: readonly DumpRecord[], opts: TimelineOptions): Promise<string> {
  const csp = `default-src 'none'; style-src 'unsafe-inline'; img-src data:; script-src '${timelineScriptHash()}'`;
  const page = (inner: string, title: string) =>
    `<!doctype html><html><head><meta charset="utf-8"><meta http-equiv="Content-Security-Policy" content="${esc(csp)}"><title>${esc(title)}</title><style>${STYLE}${opts.cssOverride ?? ""}</style></head><body>${inner}<script>${SCRIPT}</script></body></html>`;
  const title = opts.title || `DUMP ${opts.convId.slice(0, 8)}`;
  if (records.length === 0) return page("Aucun dump pour cette conv", title);
  const turns: NormalizedDump[] = sortTurns(records.map(normalizeDump));
  const rows = timelineRows(turns);
  const markdown = await markdownRenders(rows);
  const cols = turns.length;
  const breaks = rows.flatMap(cacheBreaks);
  const count = (s: string) => rows.filter((r) => r.stability === s).length;
  const totalTokens = rows.reduce((s, r) => s + r.cells.reduce((t, c) => t + (c?.tokens ?? 0), 0), 0);
  const heads = turns
    .map((t, i) => {
      const prev = turns[i - 1];
      const modelChanged = prev && prev.model !== t.model;
      const estimate = rows.filter((r) => r.group !== "resp").reduce((s, r) => s + (r.cells[i]?.tokens ?? 0), 0);
      const provider = t.usage.tokIn + t.usage.tokCr + t.usage.tokCw;
      const blocks = t.messages.length;
      const turnTitle = provider
        ? `Estimation locale par blocs comparée au comptage global provider : ${estimate} vs ${provider}`
        : `Estimation locale par blocs : ${estimate} · comptage provider indisponible`;
      return `<div class="col-head" data-col="${i}"><b title="${esc(turnTitle)}">#${t.messageIndex ?? i}</b>${(t.iteration ?? 0) > 1 ? ` i${t.iteration}` : ""}${
        modelChanged ? ` <span class="model-changed" title="${esc(`modèle précédent : ${prev!.model}`)}">${esc(t.model)}</span>` : ""
      }<div class="tk">${prev && prev.messages.length === blocks ? "=" : blocks} blocs · Σ entrée ≈ ${tokenFigure(estimate)} · Entrée provider ${provider ? tokenFigure(provider) : "—"} · Sortie provider ${t.usage.tokOut ? tokenFigure(t.usage.tokOut) : "—"}</div></div>`;
    })
    .join("");
  let lastGroup = "";
  let lastFirst = -1;
  const body$ = rows
    .map((row) => {
      let out = "";
      if (row.group !== lastGroup) {
        const totals = Array.from({ length: cols }, (_, i) => rows.filter((r) => r.group === row.group).reduce((s, r) => s + (r.cells[i]?.tokens ?? 0), 0));
        out += `<div class="group">${esc(GROUPS[row.group])} <span class="tk">${totals.map((t) => `≈ ${tokenFigure(t)}`).join(" · ")}</span></div>`;
        lastGroup = row.group;
      }
      const first = row.cells.findIndex((c) => c && !c.empty);
      const turnStart = row.group === "msg" && lastFirst >= 0 && first !== lastFirst;
      if (row.group === "msg") lastFirst = first;
      out += `<div class="row-key${turnStart ? " turn-start" : ""}"><span class="${row.stability}">${esc(row.key)}</span></div>`;
      const rowBreaks = new Map(cacheBreaks(row).map((b) => [b.to, b.from]));
      let prevFilled: Cell | null = null;
      for (let i = 0; i < cols; ) {
        const c = row.cells[i];
        let span = 1;
        while (c && i + span < cols && row.cells[i + span] && row.cells[i + span]!.hash === c.hash && row.cells[i + span]!.text === c.text && row.cells[i + span]!.tokens === c.tokens) span++;
        if (!c) {
          out += `<div class="cell${turnStart ? " turn-start" : ""}" data-col="${i}"></div>`;
        } else {
          const from = rowBreaks.get(i);
          const showTokens = !prevFilled || prevFilled.tokens !== c.tokens;
          const showLabel = !prevFilled || prevFilled.label !== c.label;
          const size = c.text.length >= 1000 ? ` (${(c.text.length / 1000).toFixed(1)}k)` : "";
          out += `<div class="cell${from !== undefined ? " break" : ""}${turnStart ? " turn-start" : ""}" data-col="${i}" style="grid-column:span ${span}"><details><summary>${
            showLabel ? `<b class="role-${esc(c.label)}">${esc(c.label)}</b> ` : ""
          }${showTokens ? `<span class="tk ${tokenClass(c.tokens)}">${tokenFigure(c.tokens)}</span> ` : ""}<span class="hash">${esc(c.hash)}</span> ${esc(c.preview)}${size}</summary>${body(c, markdown)}</details>${
            from !== undefined ? diffHtml(row, from, i) : ""
          }</div>`;
          prevFilled = c;
        }
        i += span;
      }
      return out;
    })
    .join("");
  const first = turns[0]!;
  const header = `<header><h1>${esc(title)}</h1><span class="meta">provider: ${esc(first.provider)}</span><span class="meta">model: ${esc(first.model)}</span><span class="meta">tours: ${cols}</span><span class="meta">Σ blocs ≈ ${tokenFigure(totalTokens)}</span><span class="meta">rows: ${rows.length} (${count("stable")} stable, ${count("drift")} drift)</span><span class="meta">started: ${esc(first.startedAt)}</span><button id="t-all">ALL</button><button id="t-stats">Stats</button><button id="t-hash">H</button>${
    breaks.length ? `<button id="t-diffs">Diffs (${breaks.length})</button>` : ""
  }</header>`;
  const grid = `<div class="grid" style="grid-template-columns:68px repeat(${cols},minmax(180px,1fr))"><div></div>${heads}${body$}</div>`;
  return page(header + grid, title);
}
