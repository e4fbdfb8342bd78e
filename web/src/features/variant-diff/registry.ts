// The gap registry delivered with the page, the rules engine built from it for one status, and
// the normalisation of variant texts by those rules. The page only reads the registry.
import delivered from "./gapRegistry.json";

export type GapStatus = "accepté" | "proposé" | "retiré";
export type UnitCategory = "systeme" | "schemas" | "entree" | "resultat" | "action";

export interface RegistryScope {
  categorie?: string;
  bloc?: string;
  outil?: string;
}

export interface RegistryEntry {
  id: string;
  niveau: 1 | 2 | 3;
  statut: GapStatus;
  explication: string;
  format?: string;
  portee?: RegistryScope[];
  motif?: string;
  drapeaux?: string;
  jeton?: string;
  supprime_ligne?: boolean;
  exemples?: { doit: string[]; ne_doit_pas: string[] };
  /** Level 3: null where the bench run's data is not held. */
  ancre?: string | null;
  empreinte?: string | null;
  extrait?: string | null;
  [trace: string]: unknown;
}

export interface GapRegistry {
  _ssot: string;
  _decisions: string[];
  _regles: string[];
  entrees: RegistryEntry[];
}

export const GAP_REGISTRY = delivered as GapRegistry;

export interface NormRule {
  id: string;
  scopes: RegistryScope[];
  global: RegExp;
  single: RegExp;
  token: string;
  removeLine: boolean;
}

export interface RegistryEngine {
  formats: Map<string, string>;
  norm: NormRule[];
  prints: Map<string, string>;
  /** Rules whose pattern did not compile, with the reason: skipped, never thrown. */
  skipped: Array<{ id: string; reason: string }>;
}

export function buildRegistryEngine(registry: GapRegistry, status: GapStatus): RegistryEngine {
  const engine: RegistryEngine = { formats: new Map(), norm: [], prints: new Map(), skipped: [] };
  for (const e of registry.entrees) {
    if (e.statut !== status) continue;
    if (e.niveau === 1 && e.format) engine.formats.set(e.format, e.id);
    if (e.niveau === 2 && e.motif) {
      const flags = e.drapeaux ?? "";
      try {
        engine.norm.push({
          id: e.id,
          scopes: e.portee ?? [],
          global: new RegExp(e.motif, `g${flags}`),
          single: new RegExp(e.motif, flags),
          token: e.jeton ?? "",
          removeLine: e.supprime_ligne === true,
        });
      } catch (err) {
        engine.skipped.push({ id: e.id, reason: err instanceof Error ? err.message : String(err) });
      }
    }
    if (e.niveau === 3 && e.ancre && e.empreinte) engine.prints.set(`${e.ancre}\u0000${e.empreinte}`, e.id);
  }
  return engine;
}

const blockPatterns = new Map<string, RegExp | null>();
function blockMatches(pattern: string, title: string): boolean {
  if (!blockPatterns.has(pattern)) {
    try {
      blockPatterns.set(pattern, new RegExp(pattern));
    } catch {
      blockPatterns.set(pattern, null);
    }
  }
  return blockPatterns.get(pattern)?.test(title) ?? false;
}

export function scopeMatches(scope: RegistryScope, category: string, block: string, tool: string | null): boolean {
  if (scope.categorie && scope.categorie !== "*" && scope.categorie !== category) return false;
  if (scope.outil && scope.outil !== tool) return false;
  return !scope.bloc || blockMatches(scope.bloc, block);
}

/** The lines with the rules in scope applied in registry order: a removal rule drops its line. */
export function normalizeLines(
  lines: readonly string[],
  rules: readonly NormRule[],
  category: string,
  block = "",
  tool: string | null = null,
  ids?: Set<string>,
  allRules = false,
): string[] {
  const applicable = allRules ? rules : rules.filter((r) => r.scopes.some((s) => scopeMatches(s, category, block, tool)));
  const out: string[] = [];
  for (const line of lines) {
    let current: string | null = line;
    for (const rule of applicable) {
      if (rule.removeLine) {
        if (rule.single.test(current)) {
          ids?.add(rule.id);
          current = null;
          break;
        }
        continue;
      }
      rule.global.lastIndex = 0;
      // A function keeps the token literal: "$&" or "$1" in it are not group references.
      const next: string = current.replace(rule.global, () => rule.token);
      if (next !== current) ids?.add(rule.id);
      current = next;
    }
    if (current !== null) out.push(current);
  }
  return out;
}

let accepted: RegistryEngine | null = null;
const acceptedEngine = (): RegistryEngine => (accepted ??= buildRegistryEngine(GAP_REGISTRY, "accepté"));

/** A whole text under every accepted rule, whatever its scope: the equality of variant texts. */
export function normalizeGlobally(text: string, engine: RegistryEngine = acceptedEngine()): string {
  return normalizeLines(text.split("\n"), engine.norm, "", "", null, undefined, true).join("\n");
}
