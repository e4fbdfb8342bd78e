// The guard over a language model's reconciled dictation: it refuses an empty answer, an echo of
// the conversation context, an implausible length, a cut of what the sources agree on, words no
// source heard, and a cut of what most sources heard. Pure functions.
import { wordDiff, type DiffOp } from "./sttCandidates";

export type GuardVerdict = "ok" | "empty" | "echo_context" | "implausible_length" | "omitted_consensus" | "invented_words" | "omitted_majority";

export interface GuardInput {
  llmText: string;
  sourceTexts: string[];
  sourcePartials?: boolean[];
  unionText: string;
  promptText: string;
}

export interface GuardResult {
  verdict: GuardVerdict;
  lengthPlausible: boolean;
  contextEchoCount: number;
  unionWordOverlap: number;
  unionRetention: number;
  lenRatio: number;
  sourcesAgree: boolean;
  consensusOmission: number;
  majorityOmission: number;
  inventedWords: string[];
  lowUnionOverlap: boolean;
}

export const collapse = (t: string): string => t.trim().replace(/\s+/g, " ");

export function guardTokens(text: string): string[] {
  return text
    .toLowerCase()
    .replace(/['`\u2010-\u2015\u2212-]/g, " ")
    .replace(/[^\p{L}\p{N}\s]/gu, " ")
    .split(/\s+/)
    .filter((w) => w !== "");
}

const overlapWords = (text: string): string[] => text.toLowerCase().match(/[\p{L}\p{N}'’-]+/gu) ?? [];
const round3 = (x: number) => Math.round(x * 1000) / 1000;

function countOccurrences(hay: string, needle: string): number {
  if (!needle) return 0;
  let n = 0;
  for (let at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + needle.length)) n++;
  return n;
}

function longestSentence(text: string): string {
  let best = "";
  for (const part of text.split(/[.!?]+|[\r\n]+/)) {
    const s = part.trim();
    if (s.length > best.length) best = s;
  }
  return best;
}

export function levenshtein(a: string, b: string): number {
  const prev = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    let diag = prev[0]!;
    prev[0] = i;
    for (let j = 1; j <= b.length; j++) {
      const up = prev[j]!;
      prev[j] = Math.min(up + 1, prev[j - 1]! + 1, diag + (a[i - 1] === b[j - 1] ? 0 : 1));
      diag = up;
    }
  }
  return prev[b.length]!;
}
const near = (a: string, b: string) => {
  const d = levenshtein(a, b);
  return d <= 1 || (d <= 2 && d / Math.max(a.length, b.length) <= 0.4);
};

function glossaryTokens(prompt: string): string[] {
  const line = prompt.split(/\r?\n/).find((l) => l.startsWith("Glossaire prioritaire : "));
  if (!line) return [];
  return line
    .slice("Glossaire prioritaire : ".length)
    .split(/[,;\n]/)
    .flatMap((t) => guardTokens(t));
}

const pairsOf = (t: string[]) => t.slice(1).map((w, i) => t[i] + " " + w);

export function guardReconciliation(input: GuardInput): GuardResult {
  const T = input.llmText ?? "";
  const U = input.unionText ?? "";
  const P = input.promptText ?? "";
  const partials = input.sourcePartials ?? [];
  const collapsedT = collapse(T);
  const L = Math.max(collapse(U).length, ...input.sourceTexts.map((s) => collapse(s).length), 0);
  const lengthPlausible = collapsedT !== "" && (L === 0 || collapsedT.length <= 1.5 * L + 24);

  const sentence = longestSentence(T);
  let echo = 0;
  if (sentence.length >= 12) {
    echo = countOccurrences(P, sentence) - input.sourceTexts.filter((s) => s.includes(sentence)).length - (U.includes(sentence) ? 1 : 0);
    echo = Math.max(0, echo);
  }

  const tT = guardTokens(T);
  const tU = guardTokens(U);
  const sources = input.sourceTexts.map((text, i) => ({ tokens: guardTokens(text), partial: !!partials[i] })).filter((s) => s.tokens.length > 0);
  let sourcesAgree = false;
  if (sources.length >= 2) {
    const complete = sources.filter((s) => !s.partial);
    const ref = complete[0]?.tokens ?? sources.reduce((a, b) => (b.tokens.length > a.tokens.length ? b : a)).tokens;
    const same = (a: string[]) => a.length === ref.length && a.every((w, i) => w === ref[i]);
    sourcesAgree =
      complete.every((s) => same(s.tokens)) && sources.filter((s) => s.partial).every((s) => s.tokens.length >= 4 && s.tokens.every((w, i) => w === ref[i]));
  }

  const uToT = wordDiff(tU, tT);
  const consensusOmission = sourcesAgree ? Math.max(0, ...uToT.filter((o) => o.op === "delete").map((o) => o.i2 - o.i1)) : 0;

  let invented: string[] = [];
  if (P !== "") {
    const known = new Set([...sources.flatMap((s) => s.tokens), ...tU, ...glossaryTokens(P)]);
    const glued = [...sources.map((s) => s.tokens.join("")), tU.join("")];
    const isDigits = (ws: string[]) => ws.length > 0 && ws.every((w) => /^\p{N}+$/u.test(w));
    const isLetters = (ws: string[]) => ws.length > 0 && ws.every((w) => /^\p{L}+$/u.test(w));
    const excused = (o: DiffOp) => {
      const tw = tT.slice(o.j1, o.j2);
      if (glued.some((g) => g.includes(tw.join("")))) return true;
      if (o.op !== "replace") return false;
      const uw = tU.slice(o.i1, o.i2);
      if ((isDigits(uw) && isLetters(tw)) || (isLetters(uw) && isDigits(tw))) return true;
      if (near(uw.join(""), tw.join(""))) return true;
      return uw.length === tw.length && uw.every((w, i) => near(w, tw[i]!));
    };
    for (const o of uToT) {
      if (o.op !== "insert" && o.op !== "replace") continue;
      const candidates = tT.slice(o.j1, o.j2).filter((w) => [...w].length >= 4 && !known.has(w));
      if (candidates.length === 0 || excused(o)) continue;
      invented.push(...candidates);
    }
    invented = [...new Set(invented)];
  }

  let majorityOmission = 0;
  if (sources.length >= 2) {
    const tPairs = new Set(pairsOf(tT));
    const counts = new Map<string, number>();
    for (const s of sources) for (const p of new Set(pairsOf(s.tokens))) counts.set(p, (counts.get(p) ?? 0) + 1);
    const majority = (p: string) => !tPairs.has(p) && (counts.get(p) ?? 0) > sources.length / 2;
    let best = 0;
    for (const s of sources) {
      for (const o of wordDiff(s.tokens, tT)) {
        if (o.op !== "delete") continue;
        let run = 0;
        for (let k = o.i1; k + 1 < o.i2; k++) {
          run = majority(s.tokens[k] + " " + s.tokens[k + 1]) ? run + 1 : 0;
          best = Math.max(best, run);
        }
      }
    }
    majorityOmission = best > 0 ? best + 1 : 0;
  }

  const trimmedMax = Math.max(U.trim().length, ...input.sourceTexts.map((s) => s.trim().length), 0);
  const lenRatio = trimmedMax === 0 ? 0 : round3(T.trim().length / trimmedMax);
  const oT = overlapWords(T);
  const oU = overlapWords(U);
  const uSet = new Set(oU);
  const unionWordOverlap = oT.length === 0 ? 0 : round3(oT.filter((w) => uSet.has(w)).length / oT.length);
  const pool = new Map<string, number>();
  for (const w of oT) pool.set(w, (pool.get(w) ?? 0) + 1);
  let retained = 0;
  for (const w of oU) {
    const n = pool.get(w) ?? 0;
    if (n > 0) {
      retained++;
      pool.set(w, n - 1);
    }
  }
  const unionRetention = oU.length === 0 ? 1 : round3(retained / oU.length);

  const verdict: GuardVerdict =
    collapsedT === ""
      ? "empty"
      : echo >= 1
        ? "echo_context"
        : !lengthPlausible
          ? "implausible_length"
          : consensusOmission >= 2
            ? "omitted_consensus"
            : invented.length > 0
              ? "invented_words"
              : majorityOmission >= 5
                ? "omitted_majority"
                : "ok";
  return {
    verdict,
    lengthPlausible,
    contextEchoCount: echo,
    unionWordOverlap,
    unionRetention,
    lenRatio,
    sourcesAgree,
    consensusOmission,
    majorityOmission,
    inventedWords: invented,
    lowUnionOverlap: oT.length >= 4 && unionWordOverlap < 0.5,
  };
}

const NOTES: Record<Exclude<GuardVerdict, "ok">, string> = {
  echo_context: "écarté : écho du contexte (remplacement)",
  implausible_length: "écarté : sortie implausible (longueur)",
  omitted_majority: "écarté : passage entendu par la majorité des pistes supprimé",
  omitted_consensus: "écarté : texte tronqué alors que les sources concordent",
  invented_words: "écarté : mot inventé, absent de toutes les sources",
  empty: "écarté : sortie vide",
};

/** The short mark of a doubtful comparison row. */
export function verdictSuffix(verdict: GuardVerdict): string {
  if (verdict === "ok") return "";
  if (verdict === "invented_words") return " · inventé ?";
  if (verdict === "omitted_consensus" || verdict === "omitted_majority") return " · tronqué ?";
  return " · écho ?";
}

export interface Decision {
  guard: GuardResult;
  adopted: boolean;
  chosen: { text: string; source: "llm" | "union" | "realtime" };
  note: string;
}

export function decideReconciliation(input: GuardInput & { providerOk: boolean; degradeUnionText: string; realtimeText: string }): Decision {
  const guard = guardReconciliation(input);
  const adopted = input.providerOk && guard.verdict === "ok";
  const llm = (input.llmText ?? "").trim();
  const union = (input.degradeUnionText ?? "").trim();
  const chosen = adopted && llm ? { text: llm, source: "llm" as const } : union ? { text: union, source: "union" as const } : { text: (input.realtimeText ?? "").trim(), source: "realtime" as const };
  return { guard, adopted, chosen, note: adopted ? "" : guard.verdict === "ok" ? "" : NOTES[guard.verdict] };
}

/** The guard's verdict on a successful model answer over these sources; "ok" adopts it. */
export function answerVerdict(answer: { text: string; llmExchange?: { userMessage?: string } }, sources: ReadonlyArray<{ text: string; partial?: boolean }>, unionText: string): GuardVerdict {
  return guardReconciliation({
    llmText: answer.text,
    sourceTexts: sources.map((s) => s.text),
    sourcePartials: sources.map((s) => !!s.partial),
    unionText,
    promptText: answer.llmExchange?.userMessage ?? "",
  }).verdict;
}
