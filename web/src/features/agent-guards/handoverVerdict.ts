// The source's answer to a plan review, read as a verdict, and the text that releases the target.
export interface RereadAdvice {
  decision: "relire" | "inutile";
  reason: string;
  scope: string;
  fallback: boolean;
}

export type VerdictKind = "validated" | "corrections" | "unparseable";

export interface HandoverVerdict {
  verdict: VerdictKind;
  corrections: string;
  rereadAdvice: RereadAdvice;
}

export const FALLBACK_ADVICE: Readonly<RereadAdvice> = Object.freeze({
  decision: "relire",
  reason: "Le conseil de la source est absent ou malformé ; relecture prudente requise.",
  scope: "Relire la conversation source autour des décisions utiles au prochain travail.",
  fallback: true,
});

const lineValue = (text: string, label: string): string => {
  const m = new RegExp(`^\\s*${label}\\s*:\\s*(.*)$`, "im").exec(text);
  return (m?.[1] ?? "").trim();
};

function adviceOf(text: string): RereadAdvice {
  const decision = lineValue(text, "RELECTURE").toLowerCase();
  const reason = lineValue(text, "MOTIF");
  const scope = lineValue(text, "PERIMETRE");
  if ((decision === "relire" || decision === "inutile") && reason && (decision === "inutile" || scope))
    return { decision, reason, scope: decision === "relire" ? scope : "", fallback: false };
  return { ...FALLBACK_ADVICE };
}

/** Reads the last non-blank assistant text written since the review was asked. */
export function parseHandoverVerdict(texts: readonly string[]): HandoverVerdict {
  const text = [...texts].reverse().find((t) => t.trim() !== "") ?? "";
  if (!text.trim()) return { verdict: "unparseable", corrections: "", rereadAdvice: { ...FALLBACK_ADVICE } };
  const corr = /CORRECTIONS REQUISES/i.exec(text);
  if (corr) return { verdict: "corrections", corrections: text.slice(corr.index + corr[0].length).trim(), rereadAdvice: { ...FALLBACK_ADVICE } };
  if (/PLAN VALIDÉ/i.test(text)) return { verdict: "validated", corrections: "", rereadAdvice: adviceOf(text) };
  return { verdict: "unparseable", corrections: "", rereadAdvice: { ...FALLBACK_ADVICE } };
}

/** The target's release text once the source validated its plan. */
export function handoverReleaseText(advice: RereadAdvice, sourceConvId: string, discrepancy: string | null = null): string {
  const lines = ["# Plan validé par la source", "", `Conseil de relecture : ${advice.decision.toUpperCase()}`];
  if (discrepancy)
    lines.push(`⚠️ Écart de validation à résoudre côté cible : ${discrepancy}`, "Ce défaut n’annule pas le verdict source : résous cet écart puis poursuis le travail.");
  lines.push(`Motif : ${advice.reason}`);
  if (advice.decision === "relire") lines.push(`Périmètre : ${advice.scope}`);
  if (advice.fallback) lines.push("Ce conseil est un fallback prudent car le verdict structuré était absent ou malformé.");
  lines.push(
    advice.decision === "relire"
      ? `Relis d’abord le périmètre indiqué dans la conversation source \`${sourceConvId}\` avec \`read_conversation\` ou \`search_conversations\`.`
      : "Ne relis pas la conversation source par défaut : le résumé et le plan ont été jugés suffisants.",
    "",
    "Avant tout geste irréversible ou si un fait reste douteux, vérifie néanmoins le point concerné dans la conversation source.",
    "Exécute maintenant la section « À réaliser » du plan validé, sans refaire ce qui est acquis.",
  );
  return lines.join("\n");
}

/** A verdict is applied once: only for the current submission, and not twice. */
export function shouldApplyVerdict(
  pending: { submissionId: string | null } | null,
  currentSubmission: string | null,
  lastHandled: string | null,
): boolean {
  return !!pending?.submissionId && pending.submissionId === currentSubmission && pending.submissionId !== lastHandled;
}
