// The validation that refuses a badly documented gate before the user sees it. Its texts are the
// agent's only guidance, so each names the defect and the way out; the groups come in a fixed
// order: final-checklist contradiction, understanding, proof, Bug/Fix norms, identity.
import { isFinalChecklist, isMergeDecision, isVague, kindOf, list, modeOf, text, words, type FixGate, type ScratchVerdict } from "./gateRecord";

export interface ValidationContext {
  /** None skips the checks that a digest was read in this conversation. */
  convId: string | null;
  scratch: ScratchVerdict | null;
  /** Whether an image of this digest was read in the conversation within 900 s. */
  seen: (convId: string, digest: string) => boolean;
  /** The session state's current phase, named in a contradiction. */
  phase?: string;
}

const INVALID = "ask_user.gate invalide — ";
const USER_WORDS = new Set(["user", "utilisateur", "manuel", "a-tester", "à-tester"]);
const NO_RUNTIME = new Set(["na", "n/a", "none", "offline", "non-observable"]);
const HEX64 = /^[0-9a-f]{64}$/i;

export const isUserProofWord = (v: string): boolean => USER_WORDS.has(v.trim().toLowerCase());
export const isNoRuntimeWord = (v: string): boolean => NO_RUNTIME.has(v.trim().toLowerCase());

const isCommentOrEmpty = (v: string) => {
  const t = v.trim();
  return t === "" || t === "-" || t.startsWith("#");
};

// --- groups ------------------------------------------------------------------------------------

function finalChecklistGroup(g: FixGate, c: ValidationContext): string[] {
  if (modeOf(g) !== "gate" || !isFinalChecklist(g) || !c.scratch?.readable || c.scratch.verdict === "merger") return [];
  const detail =
    `gate_verdict: ${c.scratch.verdict ?? "nu"}` + (c.phase ? `, phase ${c.phase}` : "") + (c.scratch.scratchPath ? ` (lu dans ${c.scratch.scratchPath})` : "");
  return [
    `${INVALID}CHECKLIST FINALE contredite par l’état de la session : ${detail}`,
    "Une CHECKLIST FINALE ne vaut qu’APRÈS une gate ② ACCEPTÉE (`gate_verdict: merger`). `final_checklist: true` saute la relecture de preuve, le subject/reformulation, la demande autoritaire du fixlog et l’écriture du verdict — la décision de MERGE resterait sans réponse pendant que la carte propose « Valider et nettoyer ».",
    "Repose la décision en gate ② : ask_user(question: \"<question de merge>\", gate: { gate_kind: 'merge', … }) SANS `final_checklist` — les boutons Merger / Commit simple / Modifier / Annuler sont dérivés par l’app, et le verdict sera écrit au scratch au clic.",
  ];
}

function understandingGroup(g: FixGate): string[] {
  const mode = modeOf(g);
  if ((mode !== "start" && mode !== "gate") || kindOf(g) !== "merge" || isFinalChecklist(g)) return [];
  const defects: string[] = [];
  const missing = (["subject", "reformulation", "request"] as const).filter((k) => !text(g[k]));
  if (missing.length) defects.push(`compréhension du BR manquante : ${missing.join(", ")}`);
  const subject = text(g.subject);
  if (subject) {
    const n = words(subject).length;
    if (subject.includes("\n") || n < 1 || n > 8) defects.push(`subject doit contenir 1 à 8 mots sur une seule ligne (${n} mots)`);
  }
  const reformulation = text(g.reformulation);
  if (reformulation) {
    const n = words(reformulation).length;
    if (n < 25 || n > 60) defects.push(`reformulation doit donner le contexte en 30 à 55 mots (${n} mots ; tolérance 25 à 60)`);
  }
  if (!defects.length) return [];
  return [
    ...defects.map((d) => INVALID + d),
    "Ajoute `subject` (≤ 8 mots), `reformulation` (contexte complet, 30–55 mots) et `request` fidèle avant Bug/Fix. `pourquoi` reste optionnel : ne le renseigne que si une cause racine est réellement établie.",
  ];
}

const USER_PROOF_HINT =
  "Fix observable SANS preuve TCR possible : dans `.uifx-scratch.md`, `preuve_mode: user`, `preuve_tcr_impossible: <tenté, empêché>`, `preuve_protocole: |` (étapes `1. …` : où ouvrir, geste, observable attendu, échec), `preuve_relue:` NU. Jamais `runtime: na`.";

const CAPTURE = "python3 scripts/ke-fix-render-gate.py --capture-journal-proof";
const captureCommand = (g: FixGate) => `${CAPTURE} "${text(g.proof_command) || "<commande>"}"`;

const journalHint = (g: FixGate) =>
  `Capture la source depuis le worktree avec \`${captureCommand(g)}\`, puis renseigne \`proof_mode: "journal"\`, \`proof_source\`, \`proof_command\`, \`proof_before_excerpt\`, \`proof_after_excerpt\` et \`proof_review\` ; en mode journal, \`proof_before_sha256\`/\`proof_sha256\` ne sont pas demandés.`;

const JOURNAL_ROLES: Record<string, string> = {
  proof_source: "chemin de la source AUTORITAIRE (journal, payload, fichier d’audit)",
  proof_command: "la commande EXACTE que l’user rejoue pour la lire lui-même",
  proof_before_excerpt: "extrait RELU depuis la source quand c’était cassé (ou son absence)",
  proof_after_excerpt: "extrait RELU depuis la source après le fix",
};

/** A path with `\` as `/`, `.` and `..` resolved, a drive letter lowercased. */
export function normalizePath(p: string): string {
  let s = p.replace(/\\/g, "/");
  if (/^[A-Za-z]:/.test(s)) s = s[0]!.toLowerCase() + s.slice(1);
  const abs = s.startsWith("/");
  const out: string[] = [];
  for (const part of s.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") out.pop();
    else out.push(part);
  }
  return (abs ? "/" : "") + out.join("/");
}

/** The review rule shared by both proof kinds; null when the review passes. */
export function reviewDefect(review: string): string | null {
  const r = review.trim();
  if (isCommentOrEmpty(r) || isVague(r)) return "proof_review manquant — relis la preuve fraîche avant de poser la gate";
  if (/^(contradictoire|invalide|échec|echec|ko)(?![\p{L}\p{N}])/iu.test(r)) return `proof_review refuse la gate : « ${r} »`;
  const conforme = /^conforme\s+[—–-]\s+(\S.*)$/isu.exec(r);
  if (conforme) {
    const body = conforme[1]!;
    const geste = /geste:\s*[^\s;]/iu.test(body);
    const resultat = /r[ée]sultat:\s*\S/iu.test(body);
    return geste && resultat ? null : "proof_review doit décrire le scénario exercé : « conforme — geste: <action réelle> ; résultat: <effet observé> »";
  }
  return "proof_review doit commencer par « conforme — »";
}

function journalDefects(g: FixGate): string[] {
  const defects: string[] = [];
  for (const [field, role] of Object.entries(JOURNAL_ROLES)) {
    const v = text(g[field]);
    if (!v) defects.push(`${field} manquant — ${role}`);
    else if (isVague(v)) defects.push(`${field}: « ${v} » ne dit rien — ${role}`);
  }
  const probe = g.proof_source_probe as { resolved?: unknown; tried?: unknown; path?: unknown; worktree?: unknown } | undefined;
  if (probe && typeof probe === "object") {
    const path = typeof probe.path === "string" ? probe.path : "";
    if (probe.resolved !== true) {
      const tried = list(probe.tried);
      defects.push(`proof_source introuvable sur le disque — une source qu’on ne peut pas ouvrir n’est pas une preuve (essayé : ${tried.length ? tried.join(", ") : "—"})`);
    } else if (/\.(md|markdown)$/i.test(path)) {
      defects.push("proof_source est un Markdown rédigé — le récit de la session n'est pas un observable indépendant ; utilise le journal/payload émis par le produit");
    } else if (typeof probe.worktree === "string" && probe.worktree) {
      const root = normalizePath(probe.worktree);
      const p = normalizePath(path);
      if (p !== root && !p.startsWith(root.endsWith("/") ? root : root + "/"))
        defects.push(
          `proof_source HORS du worktree (${path}) — elle ne voyage pas avec le fix (garage, redémarrage) ; relance \`${captureCommand(g)}\` depuis le worktree (sortie rangée dans le worktree, champs posés), puis relis les extraits`,
        );
    }
  }
  const before = text(g.proof_before_excerpt);
  if (before && before === text(g.proof_after_excerpt)) defects.push("proof_before_excerpt et proof_after_excerpt sont IDENTIQUES — un seul extrait ne démontre aucun changement");
  const command = typeof g.proof_command === "string" ? g.proof_command : "";
  const lines = command.split(/\r?\n/).filter((l) => l.trim()).length;
  if (lines > 3)
    defects.push(`proof_command fait ${lines} lignes (plafond 3) — donne la commande MINIMALE qui rejoue la lecture, pas celle que tu as tapée : l’user doit pouvoir la RELIRE et la retaper`);
  else if (command.length > 400)
    defects.push(`proof_command fait ${command.length} caractères (plafond 400) — un filtre suffit ; 20 \`--exclude\` recopiés ne se rejouent pas à la main`);
  const review = reviewDefect(text(g.proof_review));
  if (review) defects.push(review);
  return defects;
}

function screenDefects(g: FixGate, c: ValidationContext): string[] {
  const defects: string[] = [];
  const beforeRaw = text(g.proof_before_sha256);
  const waiver = beforeRaw.toLowerCase().startsWith("waiver:") ? beforeRaw.slice(7).trim() : text(g.proof_before_waiver);
  const before = beforeRaw.toLowerCase();
  const after = text(g.proof_sha256).toLowerCase();
  const beforeOk = HEX64.test(before);
  const afterOk = HEX64.test(after);
  const waived = !beforeOk && waiver.length >= 25;
  if (!beforeOk && !waived)
    defects.push("proof_before_sha256 manquant — lis avec read_image l’état cassé, ou fournis proof_before_waiver avec le motif explicite accepté par l’utilisateur");
  if (!afterOk) defects.push("proof_sha256 manquant — lis avec read_image l’état corrigé après le geste");
  if (beforeOk && afterOk && before === after) defects.push("preuves avant/après identiques — une seule image ne démontre aucun changement");
  else if (c.convId) {
    if (beforeOk && !c.seen(c.convId, before)) defects.push("proof_before_sha256 non vu dans cette conversation — appelle read_image sur l’état cassé");
    if (afterOk && !c.seen(c.convId, after)) defects.push("proof_sha256 non vu dans cette conversation — appelle read_image sur l’état corrigé");
  }
  const review = reviewDefect(text(g.proof_review));
  if (review) defects.push(review);
  return defects;
}

/** The proof defect of a merge decision, one text, or null. */
function proofDefect(g: FixGate, c: ValidationContext): string | null {
  const s = c.scratch;
  if (s?.readable && isUserProofWord(s.proofMode)) {
    const defects: string[] = [];
    const steps = s.userProtocol
      .split("\n")
      .map((l) => /^\s*(?:- )?\d+[.)]\s*(.*)$/.exec(l)?.[1]?.trim() ?? null)
      .filter((step): step is string => step !== null && step !== "" && !isVague(step));
    if (!steps.length) defects.push("`preuve_protocole:` vide — bloc `|`, une étape par ligne `1. …`, `2. …`");
    if (isCommentOrEmpty(s.userReason) || isVague(s.userReason))
      defects.push("`preuve_tcr_impossible:` manquant — raison de l'absence de preuve TCR (ce qui a été tenté, ce qui l'empêche)");
    const reread = s.userReread !== "" ? s.userReread : text(g.proof_review);
    if (!isCommentOrEmpty(reread)) defects.push("`preuve_relue:` doit rester NU en mode user — rien n'a été relu, la validation sera celle de l'user");
    return defects.length ? `preuve À TESTER PAR L'USER incomplète — ${defects.join(" ; ")}. ${USER_PROOF_HINT}` : null;
  }
  const mode = text(g.proof_mode).toLowerCase();
  if (isUserProofWord(mode))
    return `proof_mode: user déclaré dans l'appel seulement — la déclaration vit dans le scratch (SSOT lue par l'app et les scripts). ${USER_PROOF_HINT}`;
  const screen = ["", "screen", "ecran", "écran", "visuel"].includes(mode);
  const journal = ["journal", "log", "payload"].includes(mode);
  if (!screen && !journal)
    return `proof_mode: « ${text(g.proof_mode)} » inconnu — valeurs valides : screen | journal (absent = screen). \`screen\` : le fix se CONSTATE à l’écran → captures avant/après relues. \`journal\` : le fix se CONSTATE dans une source (journal, payload, audit) → source autoritaire, commande rejouable, extraits avant/après relus.`;
  if (journal) {
    const defects = journalDefects(g);
    return defects.length ? `preuve JOURNAL incomplète — ${defects.join(" ; ")}. ${journalHint(g)}` : null;
  }
  if (text(g.runtime).toLowerCase() === "na" || (s?.readable && isNoRuntimeWord(s.runtime))) return null;
  const defects = screenDefects(g, c);
  return defects.length ? defects.join(" ; ") : null;
}

function proofGroup(g: FixGate, c: ValidationContext): string[] {
  if (!isMergeDecision(g)) return [];
  const defect = proofDefect(g, c);
  if (!defect) return [];
  return [
    `${INVALID}preuve non relue ou contradictoire : ${defect}`,
    "N’affiche pas la gate : corrige le fix, exerce le scénario causal, produis une preuve fraîche, relis-la, puis rappelle le tool avec `proof_review: conforme — geste: <action réelle> ; résultat: <effet observé>`.",
    "Fix vraiment sans effet observable (doc / outillage offline / refactor invisible) : écris `runtime: na` dans `.uifx-scratch.md` (SSOT lue par l’app et par les scripts) puis repose la gate — aucune preuve n’est alors exigée. Ne fabrique JAMAIS de preuve journal : observable en journal ≠ non observable.",
  ];
}

const SEPARATORS = [" — ", " – ", " - ", ": "];

/** A "Titre — détail" line split at its first separator; null without one. */
export function splitTitleDetail(line: string): { title: string; detail: string } | null {
  let at = -1;
  let sep = "";
  for (const s of SEPARATORS) {
    const i = line.indexOf(s);
    if (i >= 0 && (at < 0 || i < at)) {
      at = i;
      sep = s;
    }
  }
  if (at < 0) return null;
  return { title: line.slice(0, at).trim(), detail: line.slice(at + sep.length).trim() };
}

const linesOf = (v: unknown): string[] => list(v).flatMap((s) => s.split(/\r?\n/)).map((l) => l.trim()).filter(Boolean);

function bugFixGroup(g: FixGate): string[] {
  if (modeOf(g) !== "gate") return [];
  const defects: string[] = [];
  for (const field of ["bug", "fix"] as const) {
    for (const line of linesOf(g[field])) {
      const parts = splitTitleDetail(line);
      if (!parts || !parts.detail) {
        defects.push(`${field} : « ${line} » → pas de détail (attendu « Titre — détail »)`);
        continue;
      }
      const t = words(parts.title).length;
      const d = words(parts.detail).length;
      if (t > 5) defects.push(`${field} : titre « ${parts.title} » = ${t} mots (max 5)`);
      if (d < 8) defects.push(`${field} : détail « ${parts.detail} » = ${d} mots (min 8)`);
    }
  }
  if (!defects.length) return [];
  return [
    `${INVALID}encarts Bug/Fix hors norme : ${defects.join(" ; ")}`,
    "Chaque partie de `bug` et `fix` s'écrit « Titre — détail » : un titre de 5 mots MAXIMUM (rendu en gras), puis un détail de 8 mots MINIMUM (rendu en plus petit dessous). Plusieurs aspects = plusieurs lignes, une par aspect. Ex : « Refs incompréhensibles — le champ affichait des vérifications de finalisation ». Une phrase longue sans séparateur part entièrement en gras et n'a aucun détail : c'est illisible.",
  ];
}

/** The identity elements a gate lacks, in their fixed order. */
export function missingIdentity(g: FixGate): string[] {
  const missing: string[] = [];
  const checkout = kindOf(g) === "checkout";
  const branch = text(g.branch);
  const branchAsked = !(checkout && modeOf(g) === "gate") && !(modeOf(g) === "report" && g.git === false);
  if (branchAsked && (!branch || branch === "is/?")) missing.push("branche");
  if (!text(g.title)) missing.push("sujet");
  if (!checkout) {
    const version = text(g.version);
    if (!version || version === "?.?.?") missing.push("version ke-fix");
    if (!text(g.id8)) missing.push("id8");
  }
  return missing;
}

export function identityGroup(g: FixGate): string[] {
  const missing = missingIdentity(g);
  if (!missing.length) return [];
  return [
    `${INVALID}éléments obligatoires manquants : ${missing.join(", ")}`,
    "Corrige l'appel tool : fournis le sujet lisible et l'id8. `branch` et `version` sont posés par l'app dans un worktree de fix ; hors de lui seulement, fournis la branche complète `is/<slot>-<sujet>-<id8>`.",
  ];
}

/** Null when the gate may be shown, else every defect in one text. */
export function validateGate(gate: FixGate, c: ValidationContext): string | null {
  const lines = [...finalChecklistGroup(gate, c), ...understandingGroup(gate), ...proofGroup(gate, c), ...bugFixGroup(gate), ...identityGroup(gate)];
  return lines.length ? lines.join("\n") : null;
}
