// Why a preflight stopped, told from its own output: the step it reached, the cause it printed,
// what was already done and what to do next. No model call is involved.

export interface CauseLine {
  script: string | null;
  text: string;
  details: string[];
}

type Step = "claim" | "prepare" | "fetch" | "ingest" | "resume" | "start";

const STEP_LABEL: Record<Step, string> = {
  claim: "attente du claim commun (mutex partagé entre variantes)",
  prepare: "préparation du worktree et du paquet documentaire (`prepare`)",
  fetch: "lecture de la demande fixlog (`fetch`)",
  ingest: "ingest du backlog (`ingest`)",
  resume: "reprise du fix prêt à merger",
  start: "démarrage du préflight (avant toute étape)",
};

const lines = (text: string): string[] => text.split(/\r?\n/);

function stepReached(output: string): Step {
  const all = lines(output);
  if (all.some((l) => /claim.*attente abandonnée/.test(l) || l.includes("timeout mutex claim variante"))) return "claim";
  const headings: Array<[RegExp, Step]> = [
    [/▶ Phase 1 automatique/, "prepare"],
    [/▶ fetch détail/, "fetch"],
    [/▶ ingest/, "ingest"],
    [/▶ statut fixlog.*reprise/, "resume"],
  ];
  for (const [re, step] of headings) if (all.some((l) => re.test(l))) return step;
  return "start";
}

function doneFacts(output: string): string[] {
  const all = lines(output).map((l) => l.trim());
  const facts: string[] = [];
  if (all.some((l) => l.startsWith("✅ ingest"))) {
    const doc = all.find((l) => l.startsWith("📄"));
    facts.push(`ingest terminé${doc ? ` — ${doc.replace(/^📄\s*/, "")}` : ""}`);
  }
  if (all.some((l) => l.startsWith("✅ claim DB commun disponible"))) facts.push("claim commun posé");
  if (all.some((l) => /^✅ demande.*lue sans reprendre le claim commun/.test(l))) facts.push("demande lue en lecture seule (claim tenu par une sœur)");
  if (all.some((l) => /^⏭️ fetch.*sauté/.test(l))) facts.push("fetch réutilisé depuis le préflight (non refait)");
  const wt = all.find((l) => l.startsWith("WORKTREE="));
  if (wt) facts.push(`worktree préparé : ${wt.slice("WORKTREE=".length).trim()}`);
  return facts;
}

/** The last "❌" line of a text, with the indented lines right after it as its details. */
export function causeLine(text: string): CauseLine | null {
  let found = null as CauseLine | null;
  const all = lines(text);
  for (let i = 0; i < all.length; i++) {
    const line = all[i]!.trim();
    if (!line.startsWith("❌")) continue;
    const body = line.replace(/^❌\s*/, "");
    const rc = /^(\S+) rc=(\d+)\s*$/.exec(body);
    if (rc) {
      found = { script: rc[1]!, text: found?.text ?? body, details: found?.details ?? [] };
      continue;
    }
    const details: string[] = [];
    for (let j = i + 1; j < all.length && /^\s+\S/.test(all[j]!); j++) details.push(all[j]!.trim());
    found = { script: found?.script ?? null, text: body, details };
  }
  return found;
}

/** The cause in one line, as the fix-start card shows it. */
export function causeAsOneLine(cause: CauseLine): string {
  const text = cause.text.replace(/\s*[:—-]\s*$/, "");
  const head = cause.script ? `${cause.script} : ${text}` : text;
  return cause.details.length ? `${head} — ${cause.details.join(" · ")}` : head;
}

function hintFor(step: Step, output: string, cause: CauseLine | null): string {
  const all = lines(output).map((l) => l.trim());
  switch (step) {
    case "claim": {
      const holder = all.find((l) => l.startsWith("Tenu par:"))?.slice("Tenu par:".length).trim();
      const lock = all.find((l) => l.startsWith("Verrou :"))?.slice("Verrou :".length).trim();
      return (
        "Une variante sœur tient le claim de cet id8." +
        (holder ? ` Verrou tenu par ${holder}.` : "") +
        (lock ? ` (${lock})` : "") +
        " Laisser la variante en cours finir, puis relancer ; si plus aucun process ne la porte, le script indique le verrou à retirer. Au-delà de 10 variantes simultanées, l'attente n'est plus dimensionnée."
      );
    }
    case "fetch":
      return cause
        ? "Refus du fixlog : relancer à l’identique échouera ; suivre le geste de la cause."
        : "Vérifier la connexion à l’API Kelvra et la clé `KELVRA_API_KEY` (le préflight en affiche la SOURCE, jamais la valeur), puis relancer.";
    case "prepare":
      return cause
        ? `Refus du script${cause.script ? ` \`${cause.script}\`` : ""} : relancer sans corriger cette cause échouera à l’identique. La corriger (ou la déclarer via \`/ke-fix-raise\` si l’outillage est en faute), puis relancer.`
        : "Le worktree n’a pas été rendu. Relancer `/ke-fix <id8>` : `prepare` est idempotent et réutilise le worktree déjà créé. S’il refuse, lire son refus — il nomme le slot ou la branche en cause.";
    case "resume": {
      const at = all.findIndex((l) => /^🛑 REFUS \(\d+\) — /.test(l));
      if (at >= 0) {
        const text = all[at]!.replace(/^🛑 REFUS \(\d+\) — /, "");
        const next = all.slice(at + 1).find((l) => l.startsWith("→"));
        return `La reprise refuse : ${text}.${next ? ` Geste : ${next.replace(/^→\s*/, "")}` : ""}`;
      }
      return "La reprise du fix prêt à merger n’a pas abouti : lire sa sortie ci-dessous, elle nomme l’étape relue qui bloque.";
    }
    case "ingest":
      return "Vérifier l’accès à l’API Kelvra, puis relancer.";
    case "start":
      return "Le préflight n’a rien démarré. Vérifier que le projet ouvert est bien un checkout K.Elvra.Desktop, puis relancer.";
  }
}

/** The user's text for a preflight that stopped. */
export function diagnosePreflightFailure(a: { output: string; error: string | null; budgetMs: number; stillRunning: boolean }): string {
  const error = a.error ?? "";
  const both = [a.output, error].filter(Boolean).join("\n");
  const step = stepReached(both);
  const timedOut = /timeout après \d+ ms/.test(error) || a.stillRunning;
  const cause = timedOut ? null : causeLine(both);
  const out = [`❌ Phase 1 ke-fix arrêtée à l’étape : **${STEP_LABEL[step]}** — aucun appel IA n’a eu lieu.`];
  if (cause) {
    const tick = (s: string) => s.replace(/`/g, "'");
    out.push(`🧾 Cause${cause.script ? ` (\`${tick(cause.script)}\`)` : ""} : \`${tick(cause.text)}\``);
    for (const d of cause.details) out.push(`   • \`${tick(d)}\``);
  }
  if (timedOut)
    out.push(`⏱️ Budget atteint : ${Math.round(a.budgetMs / 1000)} s (\`KE_FIX_PREFLIGHT_BUDGET_MS\`, SSOT \`scripts/lib/ke-fix-preflight-budget.json\`).`);
  const facts = doneFacts(both);
  out.push(facts.length ? `✅ Fait avant l’arrêt : ${facts.join(" · ")}.` : "⚠️ Rien n’a abouti avant l’arrêt.");
  if (a.stillRunning)
    out.push("ℹ️ La commande n’a pas été tuée : elle continue en arrière-plan et peut encore rendre le worktree. Attendre quelques secondes avant de relancer.");
  out.push(`👉 ${hintFor(step, both, cause)}`);
  if (error && !timedOut) out.push(`<details><summary>Sortie du préflight</summary>\n\n\`\`\`text\n${error.replace(/```/g, "ʼʼʼ")}\n\`\`\`\n</details>`);
  return out.join("\n");
}
