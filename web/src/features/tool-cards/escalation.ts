// The texts of the sandbox escalation card, by kind of verdict.
import type { SandboxBlock } from "$features/agent-guards";

export const ESCALATION_KIND_LABEL: Record<string, string> = { network: "Réseau", filesystem_write: "Filesystem", other: "Système" };

export const ESCALATION_EXPLANATION: Record<string, string> = {
  network:
    "La sandbox empêche par défaut tout trafic réseau sortant pour protéger contre l'exfiltration (clés SSH, .env, secrets) si le LLM est manipulé par un doc malveillant.",
  filesystem_write:
    "La sandbox empêche les écritures hors du projet pour empêcher la modification accidentelle de configs système, dotfiles, ou clés (~/.ssh, ~/.aws, etc.).",
  other: "La sandbox a refusé une opération système (fork, mach-lookup, etc.). Cela peut être bénin ou malveillant selon le contexte.",
};

export const escalationKindLabel = (reason: Pick<SandboxBlock, "kind"> | null | undefined): string =>
  ESCALATION_KIND_LABEL[reason?.kind ?? ""] ?? "Inconnu";

/** Enter refuses; only the escalation chord accepts. */
export function escalationKeyDecision(event: KeyboardEvent, matchesChord: (e: KeyboardEvent) => boolean): boolean | null {
  if (matchesChord(event)) return true;
  if (event.key === "Enter" || event.key === "Escape") return false;
  return null;
}
