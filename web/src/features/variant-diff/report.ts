// The gap report: the variants' conversations cut into comparison units (system blocks, tool
// schemas, first user entries, matched actions' results), and every remaining difference listed
// with the registry entries that accept or class it.
import { fingerprint } from "./figures";
import { buildRegistryEngine, GAP_REGISTRY, normalizeLines, type GapRegistry, type RegistryEngine, type UnitCategory } from "./registry";
import { commonPairs } from "./steps";
import type { DiffEntry } from "./types";

export type GapState = "non_resolu" | "propose" | "accepte";

export interface GapVersion {
  texte: string;
  variantes: string[];
  entrees: Record<string, { index: number; debut: number }>;
}

export interface Gap {
  n: number;
  ancre: string;
  categorie: UnitCategory;
  cle: string;
  empreinte: string;
  versions: GapVersion[];
  statut: GapState;
  ids: string[];
}

export interface GapReport {
  reference: string | null;
  ecarts: Gap[];
  comptes: Record<GapState, number>;
  parRegle: Record<string, number>;
  actions: Record<string, number>;
  /** Rules whose pattern did not compile: left out of the comparison. */
  ignores: Array<{ id: string; reason: string }>;
}

// --- Canonical JSON --------------------------------------------------------------------------

const byCodeUnit = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

export function canonicalCompact(value: unknown): string {
  if (value === undefined || value === null) return "null";
  if (Array.isArray(value)) return `[${value.map(canonicalCompact).join(",")}]`;
  if (typeof value === "object") {
    const o = value as Record<string, unknown>;
    return `{${Object.keys(o).sort(byCodeUnit).map((k) => `${JSON.stringify(k)}:${canonicalCompact(o[k])}`).join(",")}}`;
  }
  return JSON.stringify(value);
}

export function canonicalPretty(value: unknown, indent = ""): string {
  if (value === undefined || value === null) return "null";
  const inner = `${indent}  `;
  if (Array.isArray(value)) return value.length ? `[\n${value.map((v) => inner + canonicalPretty(v, inner)).join(",\n")}\n${indent}]` : "[]";
  if (typeof value === "object") {
    const o = value as Record<string, unknown>;
    const keys = Object.keys(o).sort(byCodeUnit);
    return keys.length ? `{\n${keys.map((k) => `${inner}${JSON.stringify(k)}: ${canonicalPretty(o[k], inner)}`).join(",\n")}\n${indent}}` : "{}";
  }
  return JSON.stringify(value);
}

// --- Blocks ----------------------------------------------------------------------------------

export interface TextBlock {
  title: string;
  start: number;
  lines: string[];
}

const cutCodePoints = (text: string, max: number) => Array.from(text).slice(0, max).join("");

function titleOf(line: string): string | null {
  if (line.startsWith("<sys>")) return "<sys>";
  let m = /^<context_file\b[^>]*?\bpath="([^"]*)"/.exec(line);
  if (m) return `<context_file ${m[1]}>`;
  m = /^<activated_skill\b[^>]*?\bname="([^"]*)"/.exec(line);
  if (m) return `<activated_skill ${m[1]}>`;
  m = /^<<<DOC path=(?:"([^"]*)"|'([^']*)')/.exec(line);
  if (m) return `<DOC ${m[1] ?? m[2]}>`;
  if (line.startsWith("<<<END_DOC>>>")) return "(fin DOC)";
  if (line === "--- stdout ---" || line === "--- stderr ---") return line;
  m = /^<(\/?)(ke_fix_[a-z_]+)[\s>]/.exec(line);
  if (m) return m[1] ? `(fin ${m[2]})` : `<${m[2]}>`;
  if (/^#{1,3}[ \t]+\S/.test(line)) return cutCodePoints(line.trim(), 120);
  return null;
}

/** A text cut at its title lines; the lines before the first title are "(début)". */
export function textBlocks(text: string): TextBlock[] {
  const blocks: TextBlock[] = [];
  let current: TextBlock | null = null;
  text.split("\n").forEach((line, i) => {
    const title = titleOf(line);
    if (title !== null || !current) {
      current = { title: title ?? "(début)", start: i, lines: [] };
      blocks.push(current);
    }
    current.lines.push(line);
  });
  return blocks;
}

// --- Tool schemas ----------------------------------------------------------------------------

export interface ToolSchema {
  name: string;
  canonical: string;
  raw: string;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** The tools entry tool by tool, whatever its wire shape; keys outside the common form as extras. */
export function decodeToolSchemas(text: string): { tools: ToolSchema[]; extras: string } {
  let list: unknown;
  try {
    list = JSON.parse(text);
  } catch {
    throw new Error("schémas : liste attendue");
  }
  if (!Array.isArray(list)) throw new Error("schémas : liste attendue");
  const tools: ToolSchema[] = [];
  const extraLines: string[] = [];
  for (const tool of list) {
    if (!isObject(tool)) continue;
    let name: unknown, description: unknown, parameters: unknown;
    const extras: Array<[string, unknown]> = [];
    if (isObject(tool.function)) {
      const f = tool.function;
      ({ name, description, parameters } = f);
      for (const [k, v] of Object.entries(tool)) if (k !== "type" && k !== "function") extras.push([k, v]);
      for (const [k, v] of Object.entries(f)) if (k !== "name" && k !== "description" && k !== "parameters") extras.push([`function.${k}`, v]);
    } else if ("input_schema" in tool) {
      ({ name, description } = tool);
      parameters = tool.input_schema;
      for (const [k, v] of Object.entries(tool)) if (k !== "name" && k !== "description" && k !== "input_schema") extras.push([k, v]);
    } else {
      ({ name, description, parameters } = tool);
      for (const [k, v] of Object.entries(tool)) if (k !== "type" && k !== "name" && k !== "description" && k !== "parameters") extras.push([k, v]);
    }
    const toolName = typeof name === "string" ? name : String(name ?? "");
    tools.push({
      name: toolName,
      canonical: `description: ${canonicalCompact(description)}\nparameters:\n${canonicalPretty(parameters)}`,
      raw: JSON.stringify(tool, null, 2),
    });
    extras.sort((a, b) => byCodeUnit(a[0], b[0]));
    for (const [k, v] of extras) extraLines.push(`${toolName}.${k} = ${canonicalCompact(v)}`);
  }
  return { tools, extras: extraLines.join("\n") };
}

// --- Skeleton --------------------------------------------------------------------------------

interface Indexed {
  entry: DiffEntry;
  index: number;
}

interface Action {
  call: Indexed;
  result: Indexed | null;
  users: Indexed[];
}

interface Skeleton {
  system: Indexed | null;
  tools: Indexed | null;
  users: Indexed[];
  actions: Action[];
}

function skeletonOf(entries: readonly DiffEntry[]): Skeleton {
  const sk: Skeleton = { system: null, tools: null, users: [], actions: [] };
  const waiting: Action[] = [];
  entries.forEach((entry, index) => {
    const at = { entry, index };
    if (entry.role === "system") sk.system ??= at;
    else if (entry.role === "tools") sk.tools ??= at;
    else if (entry.role === "tool_use") {
      const action = { call: at, result: null, users: [] };
      sk.actions.push(action);
      waiting.push(action);
    } else if (entry.role === "tool_result") {
      const action = waiting.shift();
      if (action) action.result = at;
    } else if (entry.role === "user") (sk.actions.at(-1)?.users ?? sk.users).push(at);
  });
  return sk;
}

// --- Units -----------------------------------------------------------------------------------

interface UnitVersion {
  text: string;
  raw: string;
  index: number;
  start: number;
}

interface Unit {
  anchor: string;
  category: UnitCategory;
  block: string;
  tool: string | null;
  versions: Map<string, UnitVersion>;
  participants: string[];
  titleIds: Set<string>;
}

class Units {
  readonly list: Unit[] = [];
  private readonly byAnchor = new Map<string, Unit>();
  constructor(private readonly accepted: RegistryEngine) {}

  add(anchor: string, category: UnitCategory, block: string, tool: string | null, participants: string[], label: string, version: UnitVersion, titleIds?: Set<string>) {
    let unit = this.byAnchor.get(anchor);
    if (!unit) {
      unit = { anchor, category, block, tool, versions: new Map(), participants, titleIds: new Set() };
      this.byAnchor.set(anchor, unit);
      this.list.push(unit);
    }
    titleIds?.forEach((id) => unit.titleIds.add(id));
    if (!unit.versions.has(label)) unit.versions.set(label, version);
  }

  /** A text's blocks as units under `prefix`, titles normalised in their scope, repeats numbered. */
  blocks(prefix: string, category: UnitCategory, tool: string | null, participants: string[], label: string, at: Indexed) {
    const seen = new Map<string, number>();
    for (const block of textBlocks(at.entry.text)) {
      const ids = new Set<string>();
      const title = normalizeLines([block.title], this.accepted.norm, category, block.title, tool, ids).join("");
      const n = (seen.get(title) ?? 0) + 1;
      seen.set(title, n);
      const text = block.lines.join("\n");
      this.add(`${prefix} › ${title}${n > 1 ? ` #${n}` : ""}`, category, block.title, tool, participants, label, { text, raw: text, index: at.index, start: block.start }, ids);
    }
  }
}

// --- Report ----------------------------------------------------------------------------------

function actionKey(call: DiffEntry, engine: RegistryEngine, ids?: Set<string>): { raw: string; normalized: string } {
  const tool = call.toolName ?? "";
  const raw = `${tool} ${call.text}`;
  let args = call.text;
  if (engine.formats.has("arguments")) {
    try {
      args = canonicalCompact(JSON.parse(call.text));
    } catch {
      // Arguments that do not parse are compared as written.
    }
  }
  const normalized = normalizeLines(`${tool} ${args}`.split("\n"), engine.norm, "action", "", tool, ids).join("\n");
  return { raw, normalized };
}

function buildUnits(labels: string[], skeletons: Map<string, Skeleton>, accepted: RegistryEngine, parRegle: Record<string, number>, actions: Record<string, number>): Unit[] {
  const units = new Units(accepted);
  for (const label of labels) {
    const sk = skeletons.get(label)!;
    if (sk.system) units.blocks("système", "systeme", null, labels, label, sk.system);
    if (sk.tools) {
      let decoded: ReturnType<typeof decodeToolSchemas> | null = null;
      if (accepted.formats.has("outils")) {
        try {
          decoded = decodeToolSchemas(sk.tools.entry.text);
        } catch {
          decoded = null;
        }
      }
      const at = { index: sk.tools.index, start: 0 };
      if (decoded) {
        for (const t of decoded.tools) units.add(`outil › ${t.name}`, "schemas", t.name, t.name, labels, label, { text: t.canonical, raw: t.raw, ...at });
        units.add("schémas › clés hors forme", "schemas", "", null, labels, label, { text: decoded.extras, raw: decoded.extras, ...at });
      } else units.add("schémas", "schemas", "", null, labels, label, { text: sk.tools.entry.text, raw: sk.tools.entry.text, ...at });
    }
    sk.users.forEach((u, k) => units.blocks(`entrée ${k + 1}`, "entree", null, labels, label, u));
  }

  const [ref, ...others] = labels;
  const refActions = skeletons.get(ref!)!.actions;
  const keyed = (list: Action[]) =>
    list.map((a) => {
      const ids = new Set<string>();
      return { action: a, ids, ...actionKey(a.call.entry, accepted, ids) };
    });
  const refKeys = keyed(refActions);
  const matches = refActions.map(() => new Map<string, Action>());
  for (const label of others) {
    const keys = keyed(skeletons.get(label)!.actions);
    const pairs = commonPairs(refKeys, keys, (a, b) => a.normalized === b.normalized);
    actions[label] = pairs.length;
    for (const [ri, ci] of pairs) {
      matches[ri]!.set(label, keys[ci]!.action);
      const a = refKeys[ri]!;
      const b = keys[ci]!;
      if (a.raw === b.raw) continue;
      const args = accepted.formats.get("arguments");
      if (args) parRegle[args] = (parRegle[args] ?? 0) + 1;
      for (const id of new Set([...a.ids, ...b.ids])) parRegle[id] = (parRegle[id] ?? 0) + 1;
    }
  }
  const repeats = new Map<string, number>();
  refKeys.forEach((k, ri) => {
    if (matches[ri]!.size === 0) return;
    const n = (repeats.get(k.normalized) ?? 0) + 1;
    repeats.set(k.normalized, n);
    const name = cutCodePoints(k.normalized, 80) + (n > 1 ? ` #${n}` : "");
    const matched = new Map<string, Action>([[ref!, k.action], ...matches[ri]!]);
    const inOrder = labels.filter((l) => matched.has(l)).map((l) => [l, matched.get(l)!] as const);
    const tool = k.action.call.entry.toolName ?? null;
    const withResult = inOrder.filter(([, a]) => a.result).map(([l]) => l);
    for (const [l, a] of inOrder) if (a.result) units.blocks(`résultat › ${name}`, "resultat", tool, withResult, l, a.result);
    const withUsers = inOrder.filter(([, a]) => a.users.length);
    if (withUsers.length >= 2) {
      const participants = withUsers.map(([l]) => l);
      for (const [l, a] of withUsers) a.users.forEach((u, j) => units.blocks(`entrée après ${name} · ${j + 1}`, "entree", null, participants, l, u));
    }
  });
  return units.list;
}

const ABSENT = "(absent)";

/** Every remaining difference between two or more variants, with its status and the entries behind it. */
export function gapReport(sources: Readonly<Record<string, readonly DiffEntry[]>>, registry: GapRegistry = GAP_REGISTRY): GapReport {
  const accepted = buildRegistryEngine(registry, "accepté");
  const proposed = buildRegistryEngine(registry, "proposé");
  const parRegle: Record<string, number> = {};
  for (const e of registry.entrees) if (e.statut === "accepté" || e.statut === "proposé") parRegle[e.id] = 0;
  const labels = Object.keys(sources).sort(byCodeUnit);
  const report: GapReport = {
    reference: labels[0] ?? null,
    ecarts: [],
    comptes: { non_resolu: 0, propose: 0, accepte: 0 },
    parRegle,
    actions: {},
    ignores: [...accepted.skipped, ...proposed.skipped],
  };
  if (labels.length < 2) return report;
  const skeletons = new Map(labels.map((l) => [l, skeletonOf(sources[l]!)]));
  for (const unit of buildUnits(labels, skeletons, accepted, parRegle, report.actions)) {
    if (unit.participants.length < 2) continue;
    const raw = unit.participants.map((l) => unit.versions.get(l)?.text ?? ABSENT);
    if (raw.every((t) => t === raw[0])) continue;
    const ids = new Set<string>();
    const normalize = (engine: RegistryEngine, text: string, into?: Set<string>) => normalizeLines(text.split("\n"), engine.norm, unit.category, unit.block, unit.tool, into).join("\n");
    const normalized = unit.participants.map((l, i) => (unit.versions.has(l) ? normalize(accepted, raw[i]!, ids) : ABSENT));
    const outils = accepted.formats.get("outils");
    if (outils && [...unit.versions.values()].some((v) => v.text !== v.raw)) ids.add(outils);
    const distinct = [...new Set(normalized)].sort(byCodeUnit);
    const print = fingerprint([unit.anchor, ...distinct].join("\u0000"));
    const printKey = `${unit.anchor}\u0000${print}`;
    let statut: GapState;
    let gapIds: string[];
    const proposedIds = new Set<string>();
    if (distinct.length === 1) [statut, gapIds] = ["accepte", [...ids].sort(byCodeUnit)];
    else if (accepted.prints.has(printKey)) [statut, gapIds] = ["accepte", [accepted.prints.get(printKey)!]];
    else if (proposed.prints.has(printKey)) [statut, gapIds] = ["propose", [proposed.prints.get(printKey)!]];
    else if (proposed.norm.length && new Set(normalized.map((t) => (t === ABSENT ? t : normalize(proposed, t, proposedIds)))).size === 1)
      [statut, gapIds] = ["propose", [...proposedIds].sort(byCodeUnit)];
    else [statut, gapIds] = ["non_resolu", []];
    for (const id of new Set([...gapIds, ...unit.titleIds])) parRegle[id] = (parRegle[id] ?? 0) + 1;
    const versions: GapVersion[] = [];
    unit.participants
      .map((l, i) => [l, normalized[i]!] as const)
      .sort((a, b) => byCodeUnit(a[0], b[0]))
      .forEach(([label, texte]) => {
        let v = versions.find((x) => x.texte === texte);
        if (!v) versions.push((v = { texte, variantes: [], entrees: {} }));
        v.variantes.push(label);
        const at = unit.versions.get(label);
        if (at) v.entrees[label] = { index: at.index, debut: at.start };
      });
    report.comptes[statut]++;
    report.ecarts.push({ n: report.ecarts.length + 1, ancre: unit.anchor, categorie: unit.category, cle: print.slice(0, 8), empreinte: print, versions, statut, ids: gapIds });
  }
  return report;
}

/** The gaps touching each source entry, keyed by the label's position in `labels`, ":" and the entry index. */
export function gapsByEntry(report: GapReport, labels: readonly string[]): Map<string, Gap[]> {
  const out = new Map<string, Gap[]>();
  for (const gap of report.ecarts)
    for (const v of gap.versions)
      for (const [label, at] of Object.entries(v.entrees)) {
        const key = `${labels.indexOf(label)}:${at.index}`;
        const list = out.get(key) ?? [];
        if (!list.includes(gap)) list.push(gap);
        out.set(key, list);
      }
  return out;
}
