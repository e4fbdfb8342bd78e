// The running tour on the live interface: its state, the gestures granted per visit, the views
// and tabs it opens for a step and puts back afterwards, and the scripted turns it plays.
import { createFinishedAssistantMessage, createUserMessage } from "$features/chat";
import { CHAPTERS, TOUR_STEPS, scriptedReply, shownText, type ChapterId, type DemoView, type TourStep } from "./steps";
import {
  INITIAL_TOUR_STATE,
  chapterCardState,
  chapterStatus,
  gateDecision,
  goToChapterState,
  isSatisfied,
  nextState,
  onlyThrowaway,
  previousState,
  skipState,
  startState,
  unusedNewTabs,
  visitKeyOf,
  watchProject,
  type ChapterStatus,
  type GateDecision,
  type Grants,
  type ProjectWatch,
  type TourState,
} from "./logic";
import { markTourDone, type TourFiles } from "./files";
import { activeStoreOf, type MainView, type ProjectMenuState, type TourMicrophone, type TourShellBridge, type TourStore, type TourTabs } from "./tourPorts";

export interface TourEnv {
  bridge: TourShellBridge;
  tabs: TourTabs;
  files?: TourFiles;
  microphone(): TourMicrophone;
  shortcutKeys(action: string): string;
  frame(cb: (now: number) => void): number;
  cancelFrame(id: number): void;
  setTimer(cb: () => void, ms: number): unknown;
  clearTimer(timer: unknown): void;
  /** The document element's `data-tour-demo`, or null to remove it. */
  markDemo(view: DemoView | null): void;
}


export const TYPE_RATE_PER_MS = 0.06;
export const MIC_ARM_GRACE_MS = 2500;

export const WARN_OFF_SCRIPT = "[tour] envoi refuse : le tour guide est actif hors etape scenarisee";
export const WARN_NO_MIC = "[tour] dictee non armee (aucun micro monte) : geste repute accompli (fail-open)";
export const WARN_MIC_IDLE = "[tour] dictee non armee (micro non arme apres 2500 ms) : geste repute accompli (fail-open)";
export const missingAnchorWarning = (id: string) => `[tour] ancre introuvable pour l'étape « ${id} » : geste réputé accompli (fail-open)`;

interface VisitSnapshot {
  visitKey: string;
  mainView: MainView;
  settingsOpen: boolean;
  historyOpen: boolean;
  projectMenu: ProjectMenuState;
  tabIds: Set<string>;
  activeTabId: string;
  inputText: string;
}

export class GuidedTour {
  state = $state<TourState>(INITIAL_TOUR_STATE);
  grants = $state<Grants>({ gesture: null, missingAnchor: null });
  /** The step's demo view is on screen right now. */
  demoShown = $state(false);
  readonly steps = TOUR_STEPS;
  readonly chapters = CHAPTERS;

  #visit: VisitSnapshot | null = null;
  #projectWatch: ProjectWatch | null = null;
  #welcomeTabs: Array<{ tabId: string; previousId: string }> = [];
  #offScriptWarnedRun = -1;
  #typing: number | null = null;
  #micTimer: unknown = null;
  #micStarted = false;

  constructor(private readonly env: TourEnv) {}

  get active(): boolean {
    return this.state.active;
  }
  get step(): TourStep | undefined {
    return this.state.active ? this.steps[this.state.stepIndex] : undefined;
  }
  get visitKey(): string {
    return visitKeyOf(this.state);
  }
  get satisfied(): boolean {
    return isSatisfied(this.step, this.visitKey, this.grants, this.demoShown);
  }
  get pending(): boolean {
    return this.state.active && !this.satisfied;
  }
  get revealSidebar(): boolean {
    return this.step?.revealSidebar === true;
  }
  get demoView(): DemoView | null {
    return this.step?.demoView ?? null;
  }
  /** The project menu offers the demonstration folder while the project step shows. */
  get offersDemoFolder(): boolean {
    return this.state.active && this.demoView === "project";
  }
  get wantsWelcomeApps(): boolean {
    const step = this.step;
    return !!step && (step.openWelcomeApps === true || (step.openWelcomeAppsOnDone === true && this.satisfied));
  }
  chapterStatus(chapter: ChapterId): ChapterStatus {
    return chapterStatus(this.state, this.steps, chapter);
  }
  text(step: TourStep): string {
    return shownText(step, this.env.shortcutKeys);
  }

  start(): void {
    this.#leave();
    this.#stopTyping();
    this.state = startState(this.state);
    this.#enter();
  }
  next(): void {
    const { state, finished } = nextState(this.state, this.steps, this.chapters.map((c) => c.id));
    if (finished) return this.#end(state);
    this.#go(state);
  }
  previous(): void {
    this.#go(previousState(this.state, this.steps));
  }
  backToChapterCard(): void {
    this.#go(chapterCardState(this.state, this.steps));
  }
  goToChapter(chapter: ChapterId): void {
    this.#go(goToChapterState(this.state, this.steps, chapter));
  }
  skip(): void {
    this.#end(skipState(this.state));
  }
  clearLastCompleted(): void {
    this.state = { ...this.state, lastCompletedChapter: null };
  }

  /** Grants the current visit's gesture. */
  grant(): void {
    if (this.state.active) this.grants = { ...this.grants, gesture: this.visitKey };
  }

  /** An anchor that is not on the page lets its step count as done, once per visit. */
  reportMissingAnchor(): void {
    const step = this.step;
    if (!step || this.grants.missingAnchor === this.visitKey) return;
    console.warn(missingAnchorWarning(step.id));
    this.grants = { ...this.grants, missingAnchor: this.visitKey };
  }

  /** Called every frame while active: follows the live interface. */
  tick(): void {
    const step = this.step;
    if (!step) return;
    const shown = this.#demoOnScreen(step.demoView);
    if (shown !== this.demoShown) {
      this.demoShown = shown;
      this.env.markDemo(shown ? step.demoView! : null);
    }
    if (shown && step.demoView !== "project" && this.grants.gesture !== this.visitKey) this.grant();
    if (step.demoView === "project") {
      const active = this.#activeStore();
      const { watch, grant } = watchProject(this.#projectWatch, this.visitKey, active?.projectPath ?? "", this.env.bridge.projectMenu().open);
      this.#projectWatch = watch;
      if (grant && this.grants.gesture !== this.visitKey) this.grant();
    }
    if (step.gesture === "dictation" && this.grants.gesture !== this.visitKey && !this.env.microphone().idle()) this.grant();
  }

  /** The action area over an "acknowledge" or "dictation" highlight. */
  clickAction(): void {
    const step = this.step;
    if (!step) return;
    if (step.gesture === "dictation") return this.#toggleMicrophone();
    const store = this.#activeStore();
    if (step.scriptedClickText && store) return this.#playScripted(store, step, step.scriptedClickText);
    this.grant();
  }

  /** The chat's send gate. */
  sendGate(store: TourStore, text: string): "pass" | "scripted" | "refused" {
    const decision: GateDecision = gateDecision(this.state.active, this.step, text, this.satisfied);
    if (decision === "pass") return "pass";
    if (decision === "refused-off-script") {
      if (this.#offScriptWarnedRun !== this.state.runId) {
        this.#offScriptWarnedRun = this.state.runId;
        console.warn(WARN_OFF_SCRIPT);
      }
      return "refused";
    }
    if (decision === "refused") return "refused";
    this.#playScripted(store, this.step!, text);
    store.inputText = "";
    return "scripted";
  }

  dispose(): void {
    this.#stopTyping();
    this.env.clearTimer(this.#micTimer);
    this.env.markDemo(null);
  }

  #activeStore(): TourStore | undefined {
    return activeStoreOf(this.env.tabs);
  }

  #demoOnScreen(view: DemoView | undefined): boolean {
    const b = this.env.bridge;
    switch (view) {
      case "history":
        return b.historyOpen();
      case "settings":
        return b.settingsOpen();
      case "documentation":
        return b.mainView() === "docs";
      case "project":
        return b.projectMenu().open;
      case "tabs":
        return !!this.#visit && this.env.tabs.list().some((t) => !this.#visit!.tabIds.has(t.id));
      default:
        return false;
    }
  }

  #go(next: TourState): void {
    if (next === this.state) return;
    this.#leave();
    this.state = next;
    this.#enter();
  }

  #end(final: TourState): void {
    this.#leave();
    this.#stopTyping();
    this.state = final;
    this.#closeWelcomeTabs();
    void markTourDone(this.env.files);
  }

  #enter(): void {
    const step = this.step;
    if (!step) return;
    if (this.state.stepIndex === 0 || step.needsWelcomeScreen) this.#ensureWelcomeScreen();
    const b = this.env.bridge;
    const menu = b.projectMenu();
    this.#visit = {
      visitKey: this.visitKey,
      mainView: b.mainView(),
      settingsOpen: b.settingsOpen(),
      historyOpen: b.historyOpen(),
      projectMenu: { open: menu.open, anchor: menu.anchor },
      tabIds: new Set(this.env.tabs.list().map((t) => t.id)),
      activeTabId: this.env.tabs.activeId(),
      inputText: this.#activeStore()?.inputText ?? "",
    };
    this.demoShown = false;
    this.#micStarted = false;
    this.env.markDemo(null);
  }

  #leave(): void {
    const visit = this.#visit;
    const step = this.step;
    this.#visit = null;
    this.env.clearTimer(this.#micTimer);
    this.#micTimer = null;
    this.env.markDemo(null);
    this.demoShown = false;
    if (!visit || !step) return;
    const b = this.env.bridge;
    if (step.gesture === "dictation") {
      const mic = this.env.microphone();
      if (mic.available && !mic.idle()) mic.stop();
    }
    if (step.expectCommand) {
      const store = this.#activeStore();
      if (store && store.inputText.trimStart().toLowerCase().startsWith(step.expectCommand.toLowerCase())) store.inputText = visit.inputText;
    }
    if (step.demoView) {
      if (b.mainView() !== visit.mainView) b.setMainView(visit.mainView);
      if (b.settingsOpen() !== visit.settingsOpen) b.setSettingsOpen(visit.settingsOpen);
      if (b.historyOpen() !== visit.historyOpen) b.setHistoryOpen(visit.historyOpen);
      if (b.projectMenu().open !== visit.projectMenu.open) b.setProjectMenu(visit.projectMenu);
    }
    if (step.demoView === "tabs") {
      const tabs = this.env.tabs.list().map((t) => ({ id: t.id, messageCount: t.store.messages.length }));
      const unused = unusedNewTabs(visit.tabIds, tabs);
      for (const id of unused) this.env.tabs.close(id);
      if (unused.length && this.env.tabs.list().some((t) => t.id === visit.activeTabId)) this.env.tabs.activate(visit.activeTabId);
    }
  }

  /** The welcome screen shows on an empty conversation: a busy one gets a fresh tab beside it. */
  #ensureWelcomeScreen(): void {
    const store = this.#activeStore();
    if (!store || (store.messages.length === 0 && !store.pendingUserChoice)) return;
    const previousId = this.env.tabs.activeId();
    const tabId = this.env.tabs.create();
    if (tabId !== previousId) this.#welcomeTabs.push({ tabId, previousId });
  }

  #closeWelcomeTabs(): void {
    const made = this.#welcomeTabs;
    this.#welcomeTabs = [];
    if (!made.length) return;
    for (const { tabId } of [...made].reverse()) {
      const tab = this.env.tabs.list().find((t) => t.id === tabId);
      if (tab && onlyThrowaway(tab.store.messages as Array<{ type: string; ephemeral?: unknown }>)) this.env.tabs.close(tabId);
    }
    const back = made[0]!.previousId;
    if (this.env.tabs.list().some((t) => t.id === back)) this.env.tabs.activate(back);
  }

  #toggleMicrophone(): void {
    const mic = this.env.microphone();
    if (!mic.available) {
      console.warn(WARN_NO_MIC);
      return this.grant();
    }
    const wasIdle = mic.idle();
    mic.toggle();
    if (!wasIdle || this.#micStarted) return;
    this.#micStarted = true;
    const visit = this.visitKey;
    this.#micTimer = this.env.setTimer(() => {
      if (this.visitKey !== visit || !this.env.microphone().idle()) return;
      console.warn(WARN_MIC_IDLE);
      this.grant();
    }, MIC_ARM_GRACE_MS);
  }

  /** The user's text as an ephemeral message, then the step's answer typed into an ephemeral reply. */
  #playScripted(store: TourStore, step: TourStep, userText: string): void {
    this.#stopTyping();
    const user = createUserMessage(userText);
    user.ephemeral = true;
    store.messages = [...store.messages, user];
    store.inputText = "";
    this.grant();
    const reply = createFinishedAssistantMessage("");
    reply.ephemeral = true;
    store.messages = [...store.messages, reply];
    const answer = scriptedReply(step, this.env.shortcutKeys);
    const id = reply.id;
    let startedAt: number | null = null;
    const type = (now: number) => {
      startedAt ??= now;
      const shown = Math.min(answer.length, Math.floor((now - startedAt) * TYPE_RATE_PER_MS));
      const live = store.messages.find((m) => m.id === id);
      if (!live) return void (this.#typing = null);
      if (live.content.length !== shown) live.content = answer.slice(0, shown);
      this.#typing = shown < answer.length ? this.env.frame(type) : null;
    };
    this.#typing = this.env.frame(type);
  }

  #stopTyping(): void {
    if (this.#typing !== null) this.env.cancelFrame(this.#typing);
    this.#typing = null;
  }
}
