// The welcome journey of the page: the current subject, its quest and progress, the mission in
// progress and how it is validated, saving a copy and leaving for an own project.
import { joinPath, welcomeRootOf } from "$features/project-context";
import { isMissionUnlocked, missionPrompt, missionsOf, subjectOf, DEFAULT_VOICE_FALLBACK, type WelcomeMission, type WelcomeSubjectId } from "./missions";
import { createFreeWelcomeProject, emptyWelcomeRoot, ensureNotaryDemo, loadSeedTexts, writeSeed, type WelcomeFiles } from "./welcomeRoot";

export interface WelcomeJourneyState {
  open: boolean;
  subject: WelcomeSubjectId | null;
  doneIds: string[];
  activeId: string | null;
  saving: boolean;
  savedPath: string | null;
  openingSavedPath: boolean;
  savedPathError: boolean;
  openingCvId: string | null;
  cvErrorId: string | null;
  dictatedText: string;
  weekendDecisions: string[];
  declaredDone: boolean;
  turnDidEdit: boolean;
  /** "↺ Recommencer ce sujet" is running. */
  resetting: boolean;
}

export type SaveTarget = "desktop" | "documents" | "custom";

export interface WelcomeJourneyDeps {
  files: WelcomeFiles;
  home(): Promise<string>;
  /** Today's UTC date, YYYY-MM-DD. */
  today(): string;
  nowIso(): string;
  /** Fires a page event; listeners may write into `detail` (its `handled`). */
  dispatch(name: string, detail?: Record<string, unknown>): void;
  openPanel(): void;
  closePanel(): void;
  openPath(path: string): Promise<void>;
  /** A folder from the directory dialog; null when cancelled. */
  pickFolder(title: string): Promise<string | null>;
  userFolder(kind: "desktop" | "documents"): Promise<string>;
  saveCopy(dirName: string, destParent: string): Promise<string>;
  report(err: unknown, text: string): void;
  wait(ms: number): Promise<void>;
}

const VALIDATION_ATTEMPTS = 6;
const VALIDATION_GAP_MS = 250;
const BULLET_LINE = /^\s*[-*] \S/m;

const initialState = (): WelcomeJourneyState => ({
  open: false,
  subject: null,
  doneIds: [],
  activeId: null,
  saving: false,
  savedPath: null,
  openingSavedPath: false,
  savedPathError: false,
  openingCvId: null,
  cvErrorId: null,
  dictatedText: "",
  weekendDecisions: [],
  declaredDone: false,
  turnDidEdit: false,
  resetting: false,
});

export class WelcomeJourney {
  state: WelcomeJourneyState = initialState();
  private listeners = new Set<(s: WelcomeJourneyState) => void>();

  constructor(private readonly deps: WelcomeJourneyDeps) {}

  subscribe(listener: (s: WelcomeJourneyState) => void): () => void {
    this.listeners.add(listener);
    listener(this.state);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<WelcomeJourneyState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l(this.state);
  }

  get missions(): readonly WelcomeMission[] {
    return missionsOf(this.state.subject);
  }

  isUnlocked(id: string): boolean {
    return isMissionUnlocked(this.missions, id, this.state.doneIds);
  }

  async root(): Promise<string> {
    return welcomeRootOf(await this.deps.home());
  }

  private async subjectFolder(): Promise<string | null> {
    const subject = subjectOf(this.state.subject);
    return subject ? joinPath(await this.root(), subject.folderName) : null;
  }

  private async stateFolder(): Promise<string> {
    return joinPath(joinPath(await this.deps.home(), ".kelvra"), "welcome-state");
  }

  open(): void {
    this.set({ open: true });
    this.deps.openPanel();
  }

  close(): void {
    this.set({ open: false });
  }

  toggle(): void {
    if (this.state.open) this.close();
    else this.open();
  }

  /** The quest follows the side panel: not showing "onboarding" means closed. */
  followPanel(showingOnboarding: boolean): void {
    if (!showingOnboarding && this.state.open) this.set({ open: false });
  }

  /** Wipes the root, writes the subject's folder and opens its quest; answers the folder. */
  async startSubject(id: string): Promise<string> {
    const subject = subjectOf(id);
    if (!subject) throw new Error(`sujet inconnu : ${id}`);
    this.set({ ...initialState(), subject: subject.id });
    const root = await this.root();
    await emptyWelcomeRoot(root, this.deps.files);
    const folder = await this.ensureSubjectFolder(root, subject.id);
    await this.deps.files.writeText(joinPath(root, "subject"), subject.id).catch(() => {});
    this.open();
    this.deps.dispatch("zentrova:welcome-saved", { path: folder });
    return folder;
  }

  private async ensureSubjectFolder(root: string, id: WelcomeSubjectId): Promise<string> {
    const folder = joinPath(root, subjectOf(id)!.folderName);
    if (!(await this.deps.files.exists(folder))) {
      const { weekendFiles, cvFiles } = await loadSeedTexts();
      await writeSeed(folder, id === "weekend" ? weekendFiles(this.deps.today()) : cvFiles(this.deps.today()), this.deps.files);
    }
    return folder;
  }

  async startMission(id: string): Promise<void> {
    const mission = this.missions.find((m) => m.id === id);
    if (this.state.activeId || !mission || !this.isUnlocked(id)) return;
    if (mission.kind === "open-cv") return this.openCv(mission);
    if (mission.kind === "voice-pick") {
      this.set({ activeId: id });
      const detail: Record<string, unknown> = { fallbackText: mission.fallbackText ?? DEFAULT_VOICE_FALLBACK, sendAfterDictation: mission.sendAfterDictation === true, handled: false };
      this.deps.dispatch("zentrova:welcome-voice-pick", detail);
      if (!detail.handled && this.state.activeId === id) this.set({ activeId: null });
      return;
    }
    this.set({ activeId: id, declaredDone: false, turnDidEdit: false });
    const detail: Record<string, unknown> = { text: missionPrompt(mission, this.state.weekendDecisions), handled: false };
    this.deps.dispatch("zentrova:welcome-send", detail);
    if (!detail.handled && this.state.activeId === id) this.set({ activeId: null });
  }

  private async openCv(mission: WelcomeMission): Promise<void> {
    this.set({ openingCvId: mission.id, cvErrorId: null });
    try {
      const folder = await this.subjectFolder();
      await this.deps.openPath(joinPath(folder!, "CV.html"));
      await this.markDone(mission.id);
    } catch (err) {
      this.deps.report(err, "Impossible d'ouvrir le CV.");
      this.set({ cvErrorId: mission.id });
    } finally {
      this.set({ openingCvId: null });
    }
  }

  private recordDecision(text: string): void {
    const decisions = this.state.weekendDecisions;
    if (!text.trim() || decisions.at(-1) === text) return;
    this.set({ weekendDecisions: [...decisions, text] });
  }

  setDictatedText(text: string): void {
    const trimmed = text.trim();
    this.set({ dictatedText: trimmed });
    this.recordDecision(trimmed);
    if (this.state.activeId === "we-voice" && trimmed) {
      this.set({ activeId: null });
      void this.markDone("we-voice");
    }
  }

  /** A text the person sent outside a mission turn: between the ideas and the schedule it is a change of mind. */
  noteUserText(text: string): void {
    const { subject, doneIds } = this.state;
    if (subject !== "weekend" || !doneIds.includes("we-idees") || doneIds.includes("we-edt")) return;
    this.recordDecision(text.trim());
    if (doneIds.includes("we-voice") && text.trim()) this.set({ dictatedText: text.trim() });
  }

  declareDone(): void {
    if (this.state.activeId) this.set({ declaredDone: true });
  }

  noteTurnEdit(): void {
    if (this.state.activeId) this.set({ turnDidEdit: true });
  }

  abortMission(): void {
    if (this.state.activeId) this.set({ activeId: null });
  }

  /** After a mission turn: the page's own checks, a few times for files written late. */
  async validateActive(): Promise<boolean> {
    const id = this.state.activeId;
    const mission = this.missions.find((m) => m.id === id);
    if (!mission) return false;
    let ok = false;
    for (let attempt = 1; attempt <= VALIDATION_ATTEMPTS && !ok; attempt++) {
      ok = await this.attempt(mission).catch(() => false);
      if (!ok && attempt < VALIDATION_ATTEMPTS) await this.deps.wait(VALIDATION_GAP_MS);
    }
    if (ok) await this.markDone(mission.id);
    if (this.state.activeId === id) this.set({ activeId: null });
    return ok;
  }

  private async attempt(mission: WelcomeMission): Promise<boolean> {
    const { state } = this;
    if (state.subject !== "weekend") return true;
    if (mission.id === "we-voice") return state.dictatedText.trim() !== "";
    const folder = (await this.subjectFolder())!;
    if (mission.id === "we-checkout") return this.deps.files.exists(joinPath(folder, "point-de-session.md"));
    if ((await this.ideesEmptied(folder)) || !state.declaredDone) return false;
    return !mission.expectsArtifact || state.turnDidEdit;
  }

  private async ideesEmptied(folder: string): Promise<boolean> {
    const path = joinPath(folder, "idees.md");
    if (!(await this.deps.files.exists(path))) return false;
    const text = await this.deps.files.readText(path);
    return text !== (await loadSeedTexts()).WEEKEND_IDEES_EXAMPLE && !BULLET_LINE.test(text);
  }

  private async markDone(id: string): Promise<void> {
    if (!this.state.doneIds.includes(id)) this.set({ doneIds: [...this.state.doneIds, id] });
    await this.writeProgress();
  }

  private async writeProgress(): Promise<void> {
    try {
      await this.deps.files.writeText(joinPath(await this.root(), "progress.json"), JSON.stringify({ doneIds: this.state.doneIds }));
    } catch {
      /* progress is best effort */
    }
  }

  /** The subject and done missions kept on disk by an earlier run. */
  async loadProgress(): Promise<void> {
    const root = await this.root();
    const { files } = this.deps;
    let subject = this.state.subject;
    if (!subject) {
      const path = joinPath(root, "subject");
      const stored = (await files.exists(path).catch(() => false)) ? await files.readText(path).catch(() => "") : "";
      subject = subjectOf(stored.trim())?.id ?? null;
    }
    if (!subject) return;
    const known = new Set(missionsOf(subject).map((m) => m.id));
    let doneIds: string[] = [];
    try {
      const parsed = JSON.parse(await files.readText(joinPath(root, "progress.json"))) as { doneIds?: unknown };
      if (Array.isArray(parsed?.doneIds)) doneIds = [...new Set(parsed.doneIds.filter((d): d is string => typeof d === "string" && known.has(d)))];
    } catch {
      /* no progress yet */
    }
    this.set({ subject, doneIds });
  }

  async resetProgress(): Promise<void> {
    this.set({ doneIds: [], activeId: null });
    const root = await this.root();
    await this.deps.files.remove(joinPath(root, "progress.json")).catch(() => {});
  }

  /** Rewrites the subject's folder from scratch; answers the folder. */
  async resetProject(): Promise<string | null> {
    const subject = this.state.subject;
    if (!subject || this.state.resetting) return null;
    this.set({ resetting: true });
    try {
      const root = await this.root();
      const folder = joinPath(root, subjectOf(subject)!.folderName);
      await this.deps.files.remove(folder).catch(() => {});
      await this.ensureSubjectFolder(root, subject);
      await this.resetProgress();
      this.deps.dispatch("zentrova:welcome-saved", { path: folder });
      return folder;
    } finally {
      this.set({ resetting: false });
    }
  }

  async resetOnboarded(): Promise<void> {
    await this.deps.files.remove(joinPath(await this.stateFolder(), "done")).catch(() => {});
    await emptyWelcomeRoot(await this.root(), this.deps.files);
    this.set(initialState());
  }

  private async markWelcomeDone(): Promise<void> {
    try {
      const folder = await this.stateFolder();
      await this.deps.files.mkdir(folder);
      await this.deps.files.writeText(joinPath(folder, "done"), this.deps.nowIso());
    } catch (err) {
      console.error("[welcome] markWelcomeDone failed:", err);
    }
  }

  async saveCopy(target: SaveTarget): Promise<void> {
    const subject = subjectOf(this.state.subject);
    if (!subject || this.state.saving) return;
    this.set({ saving: true });
    try {
      const parent = target === "custom" ? await this.deps.pickFolder("Choisis un dossier") : await this.deps.userFolder(target);
      if (!parent) return;
      const saved = await this.deps.saveCopy(subject.folderName, parent);
      this.set({ savedPath: saved, savedPathError: false });
      this.deps.dispatch("zentrova:welcome-saved", { path: saved });
      await this.markWelcomeDone();
      await emptyWelcomeRoot(await this.root(), this.deps.files);
    } catch (err) {
      console.error("[welcome] save failed:", err);
    } finally {
      this.set({ saving: false });
    }
  }

  async openSavedFolder(): Promise<void> {
    const path = this.state.savedPath;
    if (!path || this.state.openingSavedPath) return;
    this.set({ openingSavedPath: true, savedPathError: false });
    try {
      await this.deps.openPath(path);
    } catch {
      this.set({ savedPathError: true });
    } finally {
      this.set({ openingSavedPath: false });
    }
  }

  async leaveForOwnProject(): Promise<void> {
    await this.markWelcomeDone();
    await emptyWelcomeRoot(await this.root(), this.deps.files);
    this.set({ open: false });
    this.deps.closePanel();
    this.deps.dispatch("zentrova:open-project");
  }

  async createFreeProject(name: string): Promise<string> {
    return createFreeWelcomeProject(await this.root(), name, this.deps.files);
  }

  async openNotaryDemo(): Promise<string> {
    return ensureNotaryDemo(await this.root(), this.deps.files);
  }
}
