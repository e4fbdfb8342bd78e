// The side-by-side mode: two to ten tabs shown next to each other as panels, with one shared
// input or a composer each, optionally each in its own git worktree.
import { invoke } from "$lib/bridge";
import { roundHold } from "$features/agent-loop";

export const MIN_PANEL_WIDTH = 240;
export const MAX_PANEL_WIDTH = 720;
export const VS_VERSION_LABEL = "vs_0.1.0";

export type InputMode = "shared" | "split";

export interface PanelWorktree {
  dir: string;
  branch: string;
}

/** What the panels need of the tabs state. */
export interface PanelTabs {
  readonly tabs: ReadonlyArray<{ id: string; store: PanelStore }>;
  readonly activeTabId: string;
  maxTabs: number;
  createTab(activate?: boolean): string;
  setActive(tabId: string): Promise<void> | void;
  setDisplayedTabsProvider(provider: (() => string[]) | null): void;
}

export interface PanelStore {
  convId: string;
  projectPath: string;
}

/** "A" to "Z" by position, then the position number; empty for no position. */
export function panelLabelAt(index: number): string {
  if (index < 0) return "";
  return index < 26 ? String.fromCharCode(65 + index) : String(index + 1);
}

/** 240 to 720 px, rounded; anything not a positive number means automatic (null). */
export function clampPanelWidth(value: unknown): number | null {
  const n = typeof value === "number" ? value : Number(value);
  if (!Number.isFinite(n) || n <= 0) return null;
  return Math.round(Math.min(MAX_PANEL_WIDTH, Math.max(MIN_PANEL_WIDTH, n)));
}

export function panelFlex(width: number | null, count: number): { basis: string; grow: number; max: string } {
  if (width !== null) return { basis: `${width}px`, grow: 0, max: `${width}px` };
  return { basis: `max(${MIN_PANEL_WIDTH}px, calc(100% / ${Math.max(1, count)}))`, grow: 1, max: "none" };
}

export class PanelsState {
  active = $state(false);
  inputMode = $state<InputMode>("shared");
  panelTabIds = $state.raw<string[]>([]);
  worktrees = $state.raw<Record<string, PanelWorktree>>({});
  baseRepo = $state("");
  panelWidth = $state<number | null>(null);
  lastPanelTabIds = $state.raw<string[]>([]);
  lastInputMode: InputMode = "shared";

  constructor(private readonly tabs: PanelTabs) {}

  /** The panels while active, else the last ones. */
  get holdScope(): string[] {
    return this.active ? this.panelTabIds : this.lastPanelTabIds;
  }

  isPanel(tabId: string): boolean {
    return this.active && this.panelTabIds.includes(tabId);
  }

  panelLabel(tabId: string): string {
    return this.active ? panelLabelAt(this.panelTabIds.indexOf(tabId)) : "";
  }

  selectPanel(tabId: string): void {
    if (this.isPanel(tabId)) void this.tabs.setActive(tabId);
  }

  hidesPanelComposer(tabId: string): boolean {
    return this.isPanel(tabId) && this.inputMode === "shared";
  }

  #open(tabId: string): boolean {
    return this.tabs.tabs.some((t) => t.id === tabId);
  }

  enter(): void {
    if (this.active) return;
    const current = this.tabs.activeTabId;
    const other = this.tabs.tabs.find((t) => t.id !== current)?.id ?? this.tabs.createTab(false);
    if (other === current) return;
    this.panelTabIds = [current, other];
    this.lastPanelTabIds = [];
    this.active = true;
  }

  enterPanels(tabIds: readonly string[]): void {
    const ids = [...new Set(tabIds)].filter((id) => this.#open(id));
    if (ids.length === 0) throw new Error("Au moins un panneau VS est requis");
    this.panelTabIds = ids;
    this.inputMode = "shared";
    this.active = true;
    void this.tabs.setActive(ids[0]!);
  }

  enterRewind(sourceTabId: string, targetTabId: string): void {
    if (sourceTabId === targetTabId || !this.#open(sourceTabId) || !this.#open(targetTabId))
      throw new Error("Panneaux VS de reprise introuvables");
    const base = this.active ? this.panelTabIds : [];
    this.panelTabIds = [...new Set([...base, sourceTabId, targetTabId])];
    this.inputMode = "split";
    this.active = true;
    void this.tabs.setActive(targetTabId);
  }

  addPanel(): string | null {
    if (!this.active || this.tabs.tabs.length >= this.tabs.maxTabs) return null;
    const id = this.tabs.createTab(true);
    if (this.panelTabIds.includes(id)) return null;
    this.panelTabIds = [...this.panelTabIds, id];
    return id;
  }

  replacePanel(oldTabId: string, newTabId: string): void {
    if (!this.active || !this.#open(newTabId) || this.panelTabIds.includes(newTabId)) return;
    const at = this.panelTabIds.indexOf(oldTabId);
    if (at < 0) return;
    this.panelTabIds = this.panelTabIds.map((id, i) => (i === at ? newTabId : id));
    void this.tabs.setActive(newTabId);
  }

  removePanel(tabId: string): void {
    if (this.panelTabIds.length <= 2 || !this.panelTabIds.includes(tabId)) return;
    const wasActive = this.tabs.activeTabId === tabId;
    this.panelTabIds = this.panelTabIds.filter((id) => id !== tabId);
    if (wasActive) void this.tabs.setActive(this.panelTabIds[0]!);
  }

  forgetClosedTabs(openIds: readonly string[]): void {
    const open = new Set(openIds);
    if (!this.active) {
      const kept = this.lastPanelTabIds.filter((id) => open.has(id));
      if (kept.length !== this.lastPanelTabIds.length) this.lastPanelTabIds = kept.length >= 2 ? kept : [];
      return;
    }
    const kept = this.panelTabIds.filter((id) => open.has(id));
    if (kept.length < 2) {
      this.#reset();
      return;
    }
    if (kept.length === this.panelTabIds.length) return;
    this.panelTabIds = kept;
    if (!kept.includes(this.tabs.activeTabId)) void this.tabs.setActive(kept[0]!);
  }

  #reset(): void {
    this.active = false;
    this.inputMode = "shared";
    this.panelTabIds = [];
    this.worktrees = {};
    this.baseRepo = "";
  }

  exit(): void {
    this.lastPanelTabIds = this.panelTabIds.length >= 2 ? [...this.panelTabIds] : [];
    this.lastInputMode = this.inputMode;
    this.#reset();
  }

  resume(): boolean {
    if (this.active) return false;
    const kept = this.lastPanelTabIds.filter((id) => this.#open(id));
    if (kept.length === 0) return false;
    this.panelTabIds = kept;
    this.inputMode = this.lastInputMode;
    this.lastPanelTabIds = [];
    this.active = true;
    void this.tabs.setActive(kept[0]!);
    return true;
  }

  toggle(): void {
    if (this.active) this.exit();
    else this.enter();
  }

  toggleInputMode(): void {
    if (this.active) this.inputMode = this.inputMode === "shared" ? "split" : "shared";
  }

  setPanelWidth(value: unknown): void {
    this.panelWidth = clampPanelWidth(value);
  }

  #store(tabId: string | undefined): PanelStore | null {
    return this.tabs.tabs.find((t) => t.id === tabId)?.store ?? null;
  }

  async provisionWorktrees(): Promise<string> {
    if (!this.active || this.panelTabIds.length < 2) return "❌ vsMode inactif — `/ke-vs` d'abord.";
    const [a, b] = [this.#store(this.panelTabIds[0]), this.#store(this.panelTabIds[1])];
    if (!a || !b) return "❌ Panneaux introuvables.";
    if (!a.projectPath) return "❌ Aucun projet ouvert — ouvre un projet avant `/ke-vs git`.";
    const repoPath = a.projectPath;
    const tag = a.convId ? a.convId.slice(-8) : String(Date.now());
    try {
      const made = await invoke<{ a?: PanelWorktree; b?: PanelWorktree; worktrees?: PanelWorktree[] }>("vs_create_worktrees", { repoPath, tag });
      const list = made?.worktrees ?? [made?.a, made?.b];
      const [wa, wb] = [list[0], list[1]];
      if (!wa?.dir || !wb?.dir) throw new Error("réponse sans worktree");
      this.baseRepo = repoPath;
      this.worktrees = { [this.panelTabIds[0]!]: wa, [this.panelTabIds[1]!]: wb };
      a.projectPath = wa.dir;
      b.projectPath = wb.dir;
      return [
        "🌳 **vsMode git** — chaque panneau isolé dans son worktree :",
        `- **A** → \`${wa.branch}\``,
        `- **B** → \`${wb.branch}\``,
        "",
        "Les écritures de chaque IA restent confinées à sa branche. `/ke-vs off` nettoie (les branches sont conservées).",
      ].join("\n");
    } catch (err) {
      return `❌ Création worktrees échouée : ${err instanceof Error ? err.message : String(err)}`;
    }
  }

  async exitWithCleanup(): Promise<void> {
    const dirs = Object.values(this.worktrees).map((w) => w.dir);
    if (this.baseRepo) {
      for (const id of this.panelTabIds) {
        const store = this.#store(id);
        if (store) store.projectPath = this.baseRepo;
      }
      if (dirs.length) await invoke("vs_remove_worktrees", { repoPath: this.baseRepo, dirs }).catch(() => {});
    }
    this.exit();
  }

  /** The conversations the round-hold gate may stop. */
  holdScopeConvIds(): Set<string> {
    const scope = new Set(this.holdScope);
    return new Set(this.tabs.tabs.filter((t) => scope.has(t.id)).map((t) => t.store.convId));
  }

  /** Releases the held conversations out of scope; an empty scope turns the gate off. */
  syncHold(): void {
    const scope = this.holdScopeConvIds();
    const out = roundHold.held().map((h) => h.convId).filter((id) => !scope.has(id));
    if (out.length) roundHold.release(out);
    if (scope.size === 0 && roundHold.mode !== "off") roundHold.setMode("off");
  }

  /** Installs the displayed-tabs provider and the hold-scope predicate. */
  install(): () => void {
    this.tabs.setDisplayedTabsProvider(() => (this.active ? [...this.panelTabIds] : []));
    globalThis.__keRoundHoldScope = (convId) => this.holdScopeConvIds().has(convId);
    return () => {
      this.tabs.setDisplayedTabsProvider(null);
      globalThis.__keRoundHoldScope = undefined;
    };
  }
}
