// The end-of-session tools: `session_checkout` saves the summary through the back end and shows
// its card, `checkout_report` shows the report card, `ke_fix_finalize` marks the repair session
// finished with its final title.
import { get } from "svelte/store";
import { homeDir, invoke } from "$lib/bridge";
import { appVersion } from "$lib/appIdentity";
import { isPerfToggleOn } from "$lib/tuning";
import { renameConversation } from "$features/chat";
import { isWelcomeProject } from "$features/project-context";
import { type ToolOutcome } from "$features/agent-loop";
import { GIT_SUGGESTION_HTML, renderFailureCard, renderReportCard, type ReportCardInput } from "./card";

interface FinalizeReply {
  is_error?: boolean;
  content?: string;
  html?: string;
}

const SIMPLE_CARD_PREFIX = '<section data-checkout-simple="true">';
const text = (v: unknown): string => (typeof v === "string" ? v.trim() : "");
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.map(text).filter(Boolean) : []);

export interface NextStep {
  description: string;
  doc_path?: string;
}

/** One value or a list; texts or objects whose first non-blank field names the step. */
export function normalizeNextSteps(value: unknown): NextStep[] {
  if (value === undefined || value === null) return [];
  const items = Array.isArray(value) ? value : [value];
  const out: NextStep[] = [];
  for (const item of items) {
    if (typeof item === "string") {
      if (item.trim()) out.push({ description: item.trim() });
      continue;
    }
    if (!item || typeof item !== "object") continue;
    const o = item as Record<string, unknown>;
    const description = ["description", "text", "title", "step", "label", "summary"].map((k) => text(o[k])).find(Boolean);
    if (!description) continue;
    const step: NextStep = { description };
    if (text(o.doc_path)) step.doc_path = o.doc_path as string;
    out.push(step);
  }
  return out;
}

export function normalizeCheckoutInput(input: Record<string, unknown>): Record<string, unknown> {
  const out = { ...input };
  const steps = normalizeNextSteps(input.next_steps);
  if (steps.length) out.next_steps = steps;
  else delete out.next_steps;
  return out;
}

const HINTS: Array<[RegExp, string]> = [
  [/os error 21|is a directory/i, "point-de-session.md est un dossier — renomme-le puis relance /checkout"],
  [/os error 13|permission denied/i, "point-de-session.md est protégé en écriture — rends-le modifiable puis relance /checkout"],
  [/aucun dossier ouvert/i, "aucun dossier n’est ouvert — ouvre un dossier puis relance /checkout"],
];
const DEFAULT_HINT = "point-de-session.md n’a pas pu être écrit — vérifie le dossier puis relance /checkout";

export const saveFailureHint = (cause: string): string => HINTS.find(([re]) => re.test(cause))?.[1] ?? DEFAULT_HINT;

export function saveFailureCause(reply: string): string {
  const m = /dans le dossier \(([\s\S]*?)\)\. Dis-le/.exec(reply);
  return m ? m[1]! : reply;
}

const today = (now = new Date()): string =>
  `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}-${String(now.getDate()).padStart(2, "0")}`;

function renameQuietly(convId: string, title: string, source: string, what: string): void {
  try {
    renameConversation(convId, title, source);
  } catch (err) {
    console.warn(`[keFixExecutor] renameConversation failed${what}:`, err);
  }
}

export interface CheckoutEnv {
  home(): Promise<string>;
  isGitRepo(projectPath: string): Promise<boolean>;
  now(): Date;
}

const defaultEnv: CheckoutEnv = {
  home: () => homeDir(),
  // The back end's probe, as the context build asks it: a folder inside a work tree counts too.
  isGitRepo: (projectPath) =>
    projectPath ? invoke<boolean>("checkout_is_git_repo", { projectPath }).then((yes) => yes === true, () => false) : Promise.resolve(false),
  now: () => new Date(),
};

export async function sessionCheckout(input: Record<string, unknown>, projectPath: string, convId: string, env: CheckoutEnv = defaultEnv): Promise<ToolOutcome> {
  const normalized = normalizeCheckoutInput(input);
  const reply = await invoke<FinalizeReply>("session_checkout_finalize", { input: normalized, projectPath });
  const content = reply?.content ?? "";
  const html = reply?.html ?? "";
  const simple = html.startsWith(SIMPLE_CARD_PREFIX);
  const title = text(input.session_name) || "Point de session";
  if (reply?.is_error === true) {
    if (!simple && !content.includes("dans le dossier (")) return { output: content, isError: true, ...(html ? { html } : {}) };
    const cause = saveFailureCause(content);
    const hint = saveFailureHint(cause);
    return { output: `${content} Geste à donner : ${hint}.`, isError: true, html: renderFailureCard(title, texts(input.summary), hint, cause) };
  }
  if (convId && text(input.session_name)) renameQuietly(convId, text(input.session_name), "auto", " (checkout)");
  if (!simple) return { output: content, isError: false, ...(html ? { html } : {}) };
  let card = checkoutReportCard(
    { title, date: today(env.now()), tags: texts(input.tags), fix: "Enregistré dans point-de-session.md", next_steps: normalizeNextSteps(input.next_steps).map((s) => s.description) },
    texts(input.summary).join("\n"),
    true,
  );
  let output = content;
  const welcome = await env.home().then((home) => isWelcomeProject(projectPath, home), () => false);
  if (welcome) output += " Conclus par UNE phrase qui propose la prochaine étape concrète, sans parler de la carte ni du récapitulatif.";
  else if (isPerfToggleOn("perf_checkout_card_stop")) {
    card += GIT_SUGGESTION_HTML;
    output += " La carte porte déjà la proposition d’initialiser Git : ne la répète pas.";
  }
  return { output, isError: false, html: card };
}

function checkoutReportCard(input: Record<string, unknown>, bug: string, withoutGit: boolean): string {
  const commits = texts(input.commits);
  const card: ReportCardInput = {
    kind: "checkout",
    withoutGit,
    title: text(input.title),
    date: text(input.date),
    branch: text(input.branch),
    tags: texts(input.tags),
    bug: commits.length ? bug.replaceAll("🟡", "🟢") : bug,
    fix: text(input.fix),
    commits,
    nextSteps: texts(input.next_steps),
  };
  return renderReportCard(card);
}

export const BRANCH_REQUIRED =
  "checkout_report refusé : `branch` manquante. Redonne la même branche que la carte de décision — c’est elle qui porte le bilan, les fichiers et les commits.";

export async function checkoutReport(input: Record<string, unknown>, projectPath: string, convId: string, env: CheckoutEnv = defaultEnv): Promise<ToolOutcome> {
  if (!text(input.branch) && (await env.isGitRepo(projectPath))) return { output: BRANCH_REQUIRED, isError: true };
  const html = checkoutReportCard(input, text(input.bug), !text(input.branch));
  if (convId && text(input.title)) renameQuietly(convId, text(input.title), "auto", " (checkout_report)");
  return { output: "Carte de finalisation du checkout affichée. Ne recopie pas la carte en texte, n’ajoute aucun récap.", isError: false, html };
}

/** "🏁 <version> · <title> · <branch>  →  TERMINÉ". */
export function finalTitle(title: string, branch: string, version: string | null | undefined): string {
  return `🏁 ${version ? `${version} · ` : ""}${title || "(sans titre)"} · ${branch || "is/?"}  →  TERMINÉ`;
}

export async function keFixFinalize(input: Record<string, unknown>, convId: string, version: string | null = get(appVersion)): Promise<ToolOutcome> {
  if (!convId) return { output: "convId requis pour ke_fix_finalize (pose done_title sur la conversation courante).", isError: true };
  const title = text(input.title);
  const branch = text(input.branch);
  const html = renderReportCard({
    kind: "merge",
    title: title || "(sans titre)",
    date: text(input.date),
    branch,
    tags: texts(input.tags),
    bug: text(input.bug),
    fix: text(input.fix),
    commits: texts(input.commits),
    nextSteps: texts(input.next_steps),
  });
  const done = finalTitle(title, branch, version);
  const reply = await invoke<FinalizeReply>("session_state_update", { convId, op: { operation: "set_field", field: "done_title", value: done } });
  if (reply?.is_error === true) return { output: reply.content ?? "", isError: true, html };
  renameQuietly(convId, done, "terminal", " (final)");
  return { output: `Rapport de finalisation affiché (carte 🏁 TERMINÉ) et conversation marquée terminée : ${done}. Ne recopie pas la carte en texte.`, isError: false, html };
}

/** The three tools reach the agent loop through its dispatcher. */
