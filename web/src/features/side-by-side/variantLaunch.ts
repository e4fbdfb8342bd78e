// A repair started in several variants at once: one tab per variant shown side by side, each on
// its own model with the launch's shared first-turn context, then a check that every variant's
// worktree branch appeared.
export const DEFAULT_VARIANT_MODEL = "gpt-6-luna";
export const MAX_VARIANTS = 10;
export const SEND_REGISTER_TIMEOUT_MS = 5000;
export const VERIFY_TRIES = 60;
export const VERIFY_TIMEOUT_MS = 60_000;

const LEVELS = new Set(["auto", "none", "low", "medium", "high", "max"]);
export type VariantLevel = "auto" | "none" | "low" | "medium" | "high" | "max";

export interface MultiVariantLaunch {
  id8: string;
  count: number;
  command: string;
  models: string[];
  thinking: Record<string, VariantLevel>;
}

/** The multi-variant form of the repair command, or null. */
export function parseMultiVariantLaunch(text: string): MultiVariantLaunch | null {
  const thinking: Record<string, VariantLevel> = {};
  let rest = text.replace(/\s--thinking\s+(\S+)/i, (_, spec: string) => {
    for (const pair of spec.split(",")) {
      const [model, level] = pair.split("=");
      const l = (level ?? "").trim().toLowerCase();
      if (model?.trim() && LEVELS.has(l)) thinking[model.trim().toLowerCase()] = l as VariantLevel;
    }
    return "";
  });
  rest = rest.trim();
  const m = /^(\/ke-fix\s+([0-9a-f]{8})\b.*?)\s--vs\s+(\S+)$/i.exec(rest);
  if (!m) return null;
  const [, head, id8, spec] = m as unknown as [string, string, string, string];
  let models: string[];
  if (/^\d+$/.test(spec)) {
    const n = Number(spec);
    if (n < 1 || n > MAX_VARIANTS) return null;
    models = Array.from({ length: n }, () => DEFAULT_VARIANT_MODEL);
  } else {
    models = spec.split(",").map((s) => s.trim().toLowerCase());
    if (models.length < 1 || models.length > MAX_VARIANTS || models.some((s) => !s)) return null;
  }
  return { id8: id8.toLowerCase(), count: models.length, command: `${head} --vs`, models, thinking };
}

export const variantLetter = (index: number): string => String.fromCharCode(65 + index);

/** A variant's own command: "--vs" out, "--variant <letter>" and the launch's context in. */
export function variantChildCommand(command: string, letter: string, launchId?: string | null): string {
  if (!/^\s*\/ke-fix\b/i.test(command) || !/(^|\s)--vs(\s|$)/i.test(command) || /--variant\b/i.test(command) || !/^[A-Z]$/i.test(letter))
    return command;
  const base = command.replace(/(^|\s)--vs(?=\s|$)/gi, " ").replace(/\s+/g, " ").trim();
  return `${base} --variant ${letter.toLowerCase()}${launchId ? ` --vs-context ${launchId}` : ""}`;
}

/**
 * The check that every variant's branch "refs/heads/is/…-<id8>" exists: once a second, at most
 * `tries` times. Only the validated id8 and count go into it.
 */
export function verificationScript(id8: string, count: number, tries = VERIFY_TRIES): string {
  if (!/^[0-9a-f]{8}$/.test(id8)) throw new Error("identifiant de bug invalide");
  if (!Number.isInteger(count) || count < 1 || count > MAX_VARIANTS) throw new Error("nombre de variantes invalide");
  if (!Number.isInteger(tries) || tries < 1 || tries > VERIFY_TRIES) throw new Error("nombre d'essais invalide");
  return [
    `start=$(date +%s)`,
    `for i in $(seq 1 ${tries}); do`,
    `  lines=$(git worktree list --porcelain 2>/dev/null | grep -E '^branch refs/heads/is/.*-${id8}$')`,
    `  n=$(printf '%s' "$lines" | grep -c . || true)`,
    `  if [ "$n" -eq ${count} ]; then`,
    `    echo "RESULT=launched ID8=${id8} VARIANTS=$n ELAPSED_S=$(( $(date +%s) - start )) END=$(date +%H:%M:%S)"`,
    `    printf '%s\\n' "$lines"`,
    `    exit 0`,
    `  fi`,
    `  [ "$i" -lt ${tries} ] && sleep 1`,
    `done`,
    `echo "RESULT=timeout ID8=${id8}"`,
    `exit 20`,
  ].join("\n");
}

export interface VariantStore {
  convId: string;
  projectPath: string;
  selectedModel: string;
  codexEnabled: boolean;
  trustMode: boolean;
  inputText: string;
  availableModels: readonly any[];
}

export interface LaunchDeps {
  tabCount(): number;
  maxTabs: number;
  activeStore(): VariantStore;
  createTab(): string;
  storeOf(tabId: string): VariantStore | null;
  showAsPanels(tabIds: string[]): void;
  waitForSend(convId: string, timeoutMs: number): Promise<((options: Record<string, unknown>) => Promise<unknown>) | null>;
  bindLaunch(convId: string, launchId: string): void;
  setReasoningLevel(convId: string, level: VariantLevel): void;
  randomId(): string;
  runCheck(script: string, projectPath: string): Promise<{ stdout: string; stderr: string; exit_code: number | null }>;
  now(): number;
  verifyTries?: number;
}

export interface LaunchResult {
  handled: boolean;
  error: string | null;
  tabIds: string[];
  report: string;
  elapsedMs: number;
}

/** Codex when the model is missing from the catalogue or marked for it. */
function wantsCodex(model: string, catalogue: readonly any[]): boolean {
  const entry = catalogue.find((m) => String(m?.id ?? "").toLowerCase() === model);
  return !entry || entry.ok_codex === true;
}

export async function launchVariants(text: string, deps: LaunchDeps): Promise<LaunchResult> {
  const t0 = deps.now();
  const tabIds: string[] = [];
  const done = (error: string | null, report = ""): LaunchResult => ({ handled: true, error, tabIds, report, elapsedMs: deps.now() - t0 });
  const launch = parseMultiVariantLaunch(text);
  if (!launch) return { handled: false, error: null, tabIds, report: "", elapsedMs: 0 };
  if (deps.tabCount() + launch.count > deps.maxTabs)
    return done(`Impossible de créer ${launch.count} variantes : ferme des onglets (maximum ${deps.maxTabs}).`);
  const active = deps.activeStore();
  const projectPath = active.projectPath;
  if (!projectPath) return done("Aucun projet ouvert pour vérifier les worktrees.");

  const stores: VariantStore[] = [];
  for (const model of launch.models) {
    const id = deps.createTab();
    const store = deps.storeOf(id);
    if (!store || tabIds.includes(id)) return done("Création d’une variante impossible.");
    tabIds.push(id);
    store.selectedModel = model;
    store.codexEnabled = wantsCodex(model, active.availableModels);
    store.trustMode = active.trustMode;
    stores.push(store);
  }
  deps.showAsPanels(tabIds);

  const launchId = deps.randomId();
  const prepared = await Promise.all(
    stores.map(async (store, i) => {
      const send = await deps.waitForSend(store.convId, SEND_REGISTER_TIMEOUT_MS);
      if (!send) return { error: `Variante ${variantLetter(i)} non montée.` };
      deps.bindLaunch(store.convId, launchId);
      const level = launch.thinking[launch.models[i]!];
      if (level) deps.setReasoningLevel(store.convId, level);
      return { send, store, command: variantChildCommand(launch.command, variantLetter(i), launchId) };
    }),
  );
  for (const p of prepared) if ("error" in p) return done(p.error ?? "Création d’une variante impossible.");
  for (const p of prepared) {
    if ("error" in p) continue;
    p.store.inputText = p.command;
    void p.send({ origin: "multi_variant_launch" }).catch(() => {});
  }

  const result = await deps.runCheck(verificationScript(launch.id8, launch.count, deps.verifyTries), projectPath);
  const report = `${result.stdout ?? ""}\n${result.stderr ?? ""}`.trim();
  if (result.exit_code !== 0) return done(report || `Vérification échouée (exit ${result.exit_code})`, report);
  return done(null, report);
}

/** Checks of the panels' shared input before a broadcast; the error text, or null. */
export function broadcastCheck(text: string, selectedCount: number): string | null {
  const t = text.trim();
  if (/^\/ke-fix\b/i.test(t)) {
    if (!/(^|\s)--vs(\s|$)/i.test(t)) return "Ajoute --vs pour lancer ce ke-fix dans plusieurs panneaux.";
    if (/--variant\b/i.test(t)) return "--vs attribue lui-même les variantes ; retire --variant.";
    if (selectedCount < 1) return "Sélectionne au moins un panneau pour lancer un Devodazi.";
  }
  return null;
}

export const VS_BROADCAST_EVENT = "zentrova:vs-broadcast";

export interface BroadcastDetail {
  text: string;
  targetTabIds?: string[];
  contextLaunchId: string;
}

export function broadcast(
  text: string,
  targetTabIds: string[],
  dispatch: (detail: BroadcastDetail) => void,
  randomId: () => string,
): { dispatched: boolean; error: string | null; targetTabIds: string[] } {
  const t = text.trim();
  const error = broadcastCheck(t, targetTabIds.length);
  if (error) return { dispatched: false, error, targetTabIds };
  if (!t || targetTabIds.length === 0) return { dispatched: false, error: null, targetTabIds };
  dispatch({ text: t, targetTabIds: [...targetTabIds], contextLaunchId: randomId() });
  return { dispatched: true, error: null, targetTabIds };
}

export const isBroadcastTarget = (tabId: string, detail: Partial<BroadcastDetail>): boolean =>
  !detail.targetTabIds || detail.targetTabIds.includes(tabId);

/** Selected panels keep their order; panels new since the last update join selected. */
export function updateSelection(panelIds: readonly string[], selected: readonly string[], previousPanels: readonly string[]): string[] {
  return panelIds.filter((id) => selected.includes(id) || !previousPanels.includes(id));
}
