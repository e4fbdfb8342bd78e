// A gate drawn as one HTML fragment. Every text the agent gave is escaped, the apostrophe too;
// the answered merge card carries the gate itself in a comment so later cards can find it.
import { missingIdentity, splitTitleDetail } from "./validation";
import { isFinalChecklist, kindOf, list, modeOf, text, type FixGate } from "./gateRecord";

export function escapeHtml(s: string): string {
  return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;").replace(/'/g, "&#39;");
}
const e = (v: unknown) => escapeHtml(typeof v === "string" ? v : String(v ?? ""));

const titleOf = (g: FixGate) => text(g.title) || "(sans titre)";
const branchOf = (g: FixGate) => text(g.branch) || "is/?";

/** "🏁 [<app_version> · ]<title> · <branch>  →  TERMINÉ". */
export function doneTitle(g: FixGate): string {
  const app = text(g.app_version);
  return `🏁 ${app ? `${app} · ` : ""}${titleOf(g)} · ${branchOf(g)}  →  TERMINÉ`;
}

// --- merge-gate marker -------------------------------------------------------------------------

const MARKER = /<!--kefix-merge-gate:([^>]*?)-->/g;

export const encodeMergeGateMarker = (g: FixGate): string => `<!--kefix-merge-gate:${encodeURIComponent(JSON.stringify(g)).replace(/-/g, "%2D")}-->`;

/** The last gate a message text carries in a marker; null when none decodes. */
export function decodeMergeGateMarker(body: string): FixGate | null {
  let found: FixGate | null = null;
  for (const m of body.matchAll(MARKER)) {
    try {
      const v: unknown = JSON.parse(decodeURIComponent(m[1]!));
      if (v && typeof v === "object" && !Array.isArray(v)) found = v as FixGate;
    } catch {
      /* a damaged marker is skipped */
    }
  }
  return found;
}

interface MessageLike {
  content?: unknown;
  toolEvent?: { name?: unknown; input?: unknown } | null;
}

/** The newest merge gate of a conversation (of that id8 when one is given, else the newest of any). */
export function lastMergeGate(messages: readonly MessageLike[], id8?: string): FixGate | null {
  const gates: FixGate[] = [];
  for (const m of messages) {
    const fromMarker = typeof m.content === "string" && m.content.includes("kefix-merge-gate:") ? decodeMergeGateMarker(m.content) : null;
    if (fromMarker) gates.push(fromMarker);
    const ev = m.toolEvent;
    const input = ev?.input as Record<string, unknown> | undefined;
    if (!input || typeof input !== "object") continue;
    if (ev?.name === "ke_fix_gate") gates.push(input as FixGate);
    else if (ev?.name === "ask_user" && input.gate && typeof input.gate === "object") gates.push(input.gate as FixGate);
  }
  const merges = gates.filter((g) => kindOf(g) === "merge" && !isFinalChecklist(g) && modeOf(g) !== "report");
  const want = (id8 ?? "").trim().toLowerCase();
  return (want && merges.filter((g) => text(g.id8).toLowerCase() === want).at(-1)) || merges.at(-1) || null;
}

const CONTINUED = ["title", "bug", "fix", "files", "refs", "test", "proof_review", "proof_sha256", "proof_before_sha256", "frictions", "tags", "version", "app_version"];

/** A final checklist with its empty fields taken from the last merge gate. */
export function completeFinalChecklist(g: FixGate, last: FixGate | null): FixGate {
  if (!isFinalChecklist(g) || !last) return g;
  const out: FixGate = { ...g };
  for (const k of CONTINUED) {
    const empty = Array.isArray(out[k]) ? (out[k] as unknown[]).length === 0 : text(out[k]) === "";
    if (empty && last[k] !== undefined) out[k] = last[k];
  }
  return out;
}

// --- drawing -----------------------------------------------------------------------------------

const ROUTINE = /(type ?check|svelte-check|tsc\b|tests? (verts?|ok|pass)|green tests|compile|compilation|ratchet|line-count|commit (posté|posted))/i;
const STATUS_MARK = /^(✅|❌|⚠️|ℹ️|🟡|🔴|🟢|⏭️)/u;
const REF_EXT = /\.(md|ts|svelte|py|rs|css|png|jpg|jpeg|gif|webp)\b/i;

function titleDetailHtml(line: string): string {
  const parts = splitTitleDetail(line);
  if (!parts || !parts.detail) return `<div class="kefix-td"><strong>${e(line)}</strong></div>`;
  return `<div class="kefix-td"><strong>${e(parts.title)}</strong><small>${e(parts.detail)}</small></div>`;
}

const row = (label: string, body: string) => (body ? `<div class="kefix-row"><div class="kefix-row-label">${e(label)}</div><div class="kefix-row-body">${body}</div></div>` : "");
const ul = (items: string[]) => (items.length ? `<ul>${items.map((i) => `<li>${e(i)}</li>`).join("")}</ul>` : "");

function fileHtml(line: string, clickable: boolean, branch: string): { html: string; modified: boolean } {
  const m = /^(modifié|modifie|lié|lie|concerné|concerne)\s*:\s*(.*)$/iu.exec(line);
  const rest = m ? m[2]! : line;
  const status = m?.[1]?.toLowerCase() ?? "";
  const [label, path] = rest.includes("→") ? rest.split("→").map((s) => s.trim()) : ["", rest.trim()];
  const modified = status.startsWith("modifi") || (!status && /^(fix|doc|test|preuve|style|cli|refactor|chore):/i.test(label ?? ""));
  const code =
    clickable && modified
      ? `<code class="kefix-diff" data-kefix-diff-path="${e(path)}" data-kefix-diff-branch="${e(branch)}" title="Cliquer pour voir le diff">${e(path)}</code>`
      : `<code>${e(path)}</code>`;
  return { html: `<li>${label ? `${e(label)} → ` : ""}${code}</li>`, modified };
}

function refHtml(line: string): string {
  const shown = line.replace(/doc\/ref\//g, "");
  const parts = splitTitleDetail(line);
  if (!REF_EXT.test(line) || !parts?.detail) return `<li>⚠️ ${e(shown)} <small>ref non expliquée — attendu « chemin — explication »</small></li>`;
  return `<li>${e(shown)}</li>`;
}

function userProofHtml(g: FixGate): string {
  const p = g.user_proof as { protocol?: unknown; reason?: unknown } | undefined;
  if (!p || typeof p !== "object") return "";
  const steps = (typeof p.protocol === "string" ? p.protocol : "")
    .split("\n")
    .map((l) => l.replace(/^\s*(?:- )?\d+[.)]\s*/, "").trim())
    .filter(Boolean);
  return `${typeof p.reason === "string" && p.reason ? `<p>${e(p.reason)}</p>` : ""}${steps.length ? `<ol>${steps.map((s) => `<li>${e(s)}</li>`).join("")}</ol>` : ""}`;
}

/** The gate as one HTML fragment. */
export function drawGateCard(g: FixGate): string {
  const mode = modeOf(g);
  const checkout = kindOf(g) === "checkout";
  const final = isFinalChecklist(g);
  const answered = text(g.resolved_choice) !== "";
  const missing = missingIdentity(g);
  if (!answered && missing.length && mode !== "start")
    return `<div class="kefix-gate kefix-gate--invalid"><div class="kefix-head">❌ Gate ke-fix invalide</div><p>éléments obligatoires manquants : ${e(missing.join(", "))}</p><p class="kefix-foot">Corrige l'appel tool : l'identité complète est obligatoire avant d'afficher la gate.</p></div>`;

  if (mode === "start") {
    return `<div class="kefix-gate kefix-gate--start" data-kefix-issue-id="${e(text(g.id8))}"><div class="kefix-head">🚀 ${e(text(g.subject))}</div><p>${e(text(g.reformulation))}</p><details><summary>Demande initiale</summary><p>${e(text(g.request))}</p></details></div>`;
  }

  const [icon, head, kindClass] = answered
    ? ["✓", "RÉPONSE ENREGISTRÉE", final ? "kefix-gate--final-checklist" : checkout ? "kefix-gate--checkout" : "kefix-gate--action"]
    : final
      ? ["🏁", "CHECKLIST FINALE ?", "kefix-gate--final-checklist"]
      : mode === "report"
        ? ["🏁", "TERMINÉ", "kefix-gate--done"]
        : checkout
          ? ["📋", "CHECKOUT ?", "kefix-gate--checkout"]
          : ["🚦", "MERGER ?", "kefix-gate--action"];
  const classes = ["kefix-gate", kindClass, answered ? "kefix-gate--resolved" : "", ...list(g.extra_classes)].filter(Boolean).join(" ");
  const state = answered ? text(g.resolved_choice) : head;
  const titleLine =
    mode === "report"
      ? doneTitle(g)
      : checkout
        ? `📋 ${titleOf(g)}${text(g.branch) ? ` · ${text(g.branch)}` : ""} → ${state}`
        : `${icon} ${branchOf(g)} · ${titleOf(g)}  →  ${state}`;
  const openMerge = !answered && !checkout && !final && mode === "gate";
  const parts: string[] = [`<div class="kefix-head">${e(icon)} ${e(head)}</div>`, `<div class="kefix-title">${e(titleLine)}</div>`];

  if (!checkout) {
    const request = text(g.request);
    parts.push(
      `<div class="kefix-understanding">${text(g.subject) ? `<div class="kefix-subject">${e(text(g.subject))}</div>` : ""}${text(g.reformulation) ? `<p>${e(text(g.reformulation))}</p>` : ""}${
        request || text(g.id8)
          ? `<details><summary>Demande initiale · capture</summary><p>${e(request)}</p>${text(g.id8) ? `<button type="button" class="kefix-capture" data-kefix-issue-id="${e(text(g.id8))}">Agrandir la capture initiale</button>` : ""}</details>`
          : ""
      }</div>`,
    );
  }
  const bugs = list(g.bug).flatMap((s) => s.split(/\r?\n/)).filter((s) => s.trim());
  const fixes = list(g.fix).flatMap((s) => s.split(/\r?\n/)).filter((s) => s.trim());
  const [bugHead, fixHead] = checkout ? ["📊 Bilan", mode === "report" ? "✅ Exécuté" : "🛠️ Actions proposées"] : ["🐞 Bug", "🔧 Fix"];
  if (bugs.length || fixes.length)
    parts.push(
      `<div class="kefix-grid"><div><div class="kefix-grid-head">${e(bugHead)}</div>${bugs.map(titleDetailHtml).join("")}</div><div><div class="kefix-grid-head">${e(fixHead)}</div>${fixes.map(titleDetailHtml).join("")}</div></div>`,
    );

  const rows: string[] = [];
  if (final && !bugs.length && !fixes.length)
    rows.push(
      row(
        "⚠️ Continuité",
        e("Données de la gate ② non retrouvées dans cette conversation — Bug/Fix/Fichiers ne peuvent pas être restitués ici (session dégradée ou reprise). Valide depuis l’état de finalisation ci-dessous."),
      ),
    );
  rows.push(row("🔎 État relu (avant publication)", ul(list(g.state_lines))));
  const details = list(g.fix_details)
    .filter((d) => !ROUTINE.test(d))
    .map((d) => (STATUS_MARK.test(d) ? d : `✅ ${d}`));
  rows.push(row("✅ Déjà vérifié", ul(details)));
  const clickable = openMerge && branchOf(g).startsWith("is/");
  const files = list(g.files).map((f) => fileHtml(f, clickable, branchOf(g)));
  const filesHtml = files.length
    ? clickable
      ? `<ul>${files.map((f) => f.html).join("")}</ul>`
      : `<details><summary>${files.filter((f) => f.modified).length} fichier(s) modifié(s)</summary><ul>${files.map((f) => f.html).join("")}</ul></details>`
    : "";
  const refs = list(g.refs);
  const refsHtml = refs.length ? `<ul>${refs.map(refHtml).join("")}</ul>` : "";
  const frictions = list(g.frictions);
  const technical = [row("📄 Fichiers", filesHtml), row("🧠 Refs", refsHtml)];
  if (!openMerge && !checkout) rows.push(...technical);
  rows.push(row("💡 Cause racine", text(g.pourquoi) ? `<p>${e(text(g.pourquoi))}</p>` : ""));
  const waiver = text(g.proof_before_waiver) || (text(g.proof_before_sha256).startsWith("waiver:") ? text(g.proof_before_sha256).slice(7).trim() : "");
  rows.push(row("⚠️ Preuve avant dérogée", waiver ? `<p>${e(waiver)}</p>` : ""));
  if (text(g.runtime).toLowerCase() === "na") rows.push(row("🚫 Rien à montrer", e("Fix sans effet observable à l’exécution : aucune preuve demandée.")));
  rows.push(row("🧑 À tester par toi", userProofHtml(g)));
  rows.push(row("🧪 À toi de tester", text(g.test) ? `<p>${e(text(g.test))}</p>` : ""));
  const commits = list(g.commits);
  const nextSteps = list(g.next_steps);
  if (!openMerge) {
    rows.push(row(checkout ? "📦 Sauvegardes" : "📦 Commits", ul(reportCommits(g, commits))));
    rows.push(row("🏷️ Version prévue au push", text(g.planned_push_version) ? e(text(g.planned_push_version)) : ""));
    rows.push(row(final ? "🟡 Après validation" : mode === "report" ? "⏭️ Reste" : checkout ? "⏭️ Après le checkout" : "⏭️ To do next", ul(nextSteps)));
  }
  const frictionsRow = row(mode === "report" ? "🌀 Surprises" : "⚠️ Frictions", ul(mode === "report" ? list(g.surprises) : frictions));
  if (openMerge) {
    const n = list(g.files).length + refs.length + frictions.length;
    if (n) rows.push(`<details class="kefix-fold"><summary>Fichiers, références et frictions · ${n}</summary>${technical.join("")}${frictionsRow}</details>`);
  } else rows.push(frictionsRow);
  if (checkout && (files.length || refs.length)) rows.push(`<details class="kefix-fold"><summary>Détails techniques</summary>${technical.join("")}</details>`);
  parts.push(rows.filter(Boolean).join(""));

  const meta: string[] = [`<span>Version <code>${e(checkout ? "checkout" : `ke-fix@${text(g.version) || "?.?.?"}`)}</code></span>`];
  if (text(g.app_version)) meta.push(`<span>Application ${e(text(g.app_version))}</span>`);
  if (text(g.id8)) meta.push(`<span>Identifiant <code>ui-issue:${e(text(g.id8))}</code></span>`);
  if (!(checkout && mode === "report")) {
    if (text(g.date)) meta.push(`<span>Date ${e(text(g.date))}</span>`);
    const tags = list(g.tags);
    if (tags.length) meta.push(`<span>Tags ${tags.map((t) => e(`#${t.replace(/^#/, "")}`)).join(" ")}</span>`);
  }
  if (openMerge) {
    if (commits.length) meta.push(`<span>Commits ${e(commits.join(" · "))}</span>`);
    if (nextSteps.length) meta.push(`<span>Prochaines étapes ${e(nextSteps.join(" · "))}</span>`);
  }
  parts.push(`<div class="kefix-meta">${meta.join(" ")}</div>`);
  if (answered) parts.push(`<p class="kefix-answer">✓ Réponse enregistrée : <strong>${e(text(g.resolved_choice))}</strong>.</p>`);
  return `<div class="${e(classes)}">${parts.join("")}</div>`;
}

function reportCommits(g: FixGate, commits: string[]): string[] {
  const m = /^zvd_(\d+)\.(\d+)\.(\d+)/.exec(text(g.app_version));
  if (modeOf(g) !== "report" || !m) return commits;
  return commits.map((c) => `.${m[3]} ${c.replace(/^\S*\d+\.\d+\.\d+\S*\s*/, "")}`);
}
