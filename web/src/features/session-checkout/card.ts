// The end-of-session cards the page draws itself: the checkout report card and the failure card
// of a save that did not happen. Every text is escaped.
import { escapeHtml } from "$features/markdown";

export interface ReportCardInput {
  kind: "checkout" | "merge";
  withoutGit?: boolean;
  title: string;
  date?: string;
  branch?: string;
  tags?: string[];
  bug?: string;
  fix?: string;
  commits?: string[];
  nextSteps?: string[];
}

export const GIT_SUGGESTION_HTML =
  '<p class="checkout-git-suggestion">Pour suivre les prochaines modifications, tu peux initialiser un dépôt Git.</p>';

const lines = (text: string) => escapeHtml(text).replace(/\n/g, "<br>");
const list = (items: readonly string[]) => `<ul>${items.map((i) => `<li>${lines(i)}</li>`).join("")}</ul>`;

export function renderReportCard(card: ReportCardInput): string {
  const parts = [`<section class="checkout-report" data-card-mode="report" data-card-kind="${card.kind}"${card.withoutGit ? ' data-card-nogit="true"' : ""}>`];
  parts.push(`<h3>${escapeHtml(card.title)}</h3>`);
  const meta = [card.date, card.branch].filter((v): v is string => !!v && v.trim() !== "");
  if (meta.length) parts.push(`<p class="checkout-meta">${meta.map(escapeHtml).join(" · ")}</p>`);
  if (card.tags?.length) parts.push(`<p class="checkout-tags">${card.tags.map((t) => `<span>${escapeHtml(t)}</span>`).join(" ")}</p>`);
  if (card.bug?.trim()) parts.push(`<div class="checkout-bug">${lines(card.bug)}</div>`);
  if (card.fix?.trim()) parts.push(`<div class="checkout-fix">${lines(card.fix)}</div>`);
  if (card.commits?.length) parts.push(`<div class="checkout-commits">${list(card.commits)}</div>`);
  if (card.nextSteps?.length) parts.push(`<div class="checkout-next">${list(card.nextSteps)}</div>`);
  parts.push("</section>");
  return parts.join("");
}

export function renderFailureCard(title: string, summary: readonly string[], hint: string, cause: string): string {
  return [
    '<section class="checkout-fail">',
    `<h3>${escapeHtml(title)}</h3>`,
    summary.length ? list(summary) : "",
    `<p>⚠️ Non enregistré : ${escapeHtml(hint)}</p>`,
    `<details><summary>ⓘ</summary><code>${escapeHtml(cause)}</code></details>`,
    "</section>",
  ].join("");
}
