// The three-step "Création de devis" journey: its state, start, steps and refresh.
import { joinPath } from "$features/project-context";
import { groupQuoteDocuments, type QuoteFileEntry } from "./documents";
import { formFromDevisPrepare, rememberIssuer, submittedForm, type QuoteForm } from "./quoteForm";
import { nextQuoteNumberIn, quoteMdNames, seedQuoteProject, writeQuote, type QuoteFiles } from "./projectFiles";

export type QuoteStepKind = "chat" | "form" | "open-html";

export interface QuoteStep {
  id: string;
  title: string;
  hint: string;
  kind: QuoteStepKind;
}

export const QUOTE_STEPS: readonly QuoteStep[] = [
  { id: "devis-preparer", title: "Préparation du devis", hint: "Zentrova fouille le projet et préremplit tout ce qu'il peut.", kind: "chat" },
  { id: "devis-verifier", title: "Vérification des infos", hint: "Corrige et confirme dans la carte — le devis s'écrit tout seul.", kind: "form" },
  { id: "devis-imprimer", title: "Imprimer le devis", hint: "Ouvre le devis dans ton navigateur — Ctrl/Cmd+P pour le PDF.", kind: "open-html" },
];

export const DEVIS_SEND_TEXT = "Prépare mon devis à partir des infos du projet, je vérifierai ensuite.";
export const DEVIS_SEND_SYS =
  "Parcours « Création de devis » : explore le projet pour retrouver l'émetteur (coordonnées, SIRET : doc/ref/FACTURATION.md et les devis existants dans en_cours/), le client, les prestations et prix habituels, la TVA et les conditions de paiement, puis appelle l'outil devis_prepare. Laisse absents les champs inconnus : la personne les complétera à l'étape de vérification.";

export interface QuoteArtifact {
  baseName: string;
  mdName: string | null;
  htmlName: string | null;
}

export interface QuoteJourneyState {
  projectPath: string;
  baselineMd: string[];
  starting: boolean;
  seedMessage: string;
  startError: string;
  doneIds: string[];
  activeId: string | null;
  artifact: QuoteArtifact | null;
  openingId: string | null;
  openError: string;
  formOpen: boolean;
  lastForm: QuoteForm | null;
  formError: string;
  /** The quote's files are being written ("Écriture…"). */
  writing: boolean;
}

export interface QuoteJourneyDeps {
  files: (projectPath: string) => QuoteFiles;
  /** The active tab's project, normalised; empty without one. */
  activeProject: () => string;
  home: () => Promise<string>;
  /** Asks the app to open the created quote project. */
  openProject: (path: string) => void;
  openPanel: () => void;
  /** Opens a file with the system's opener. */
  openPath: (path: string) => Promise<void>;
  /** Sends a chat message; false when no chat took it. */
  send: (text: string, sys: string) => boolean;
  /** en_cours/ entries with their modification times. */
  listDocuments: (projectPath: string) => Promise<QuoteFileEntry[]>;
  report: (err: unknown, userMessage: string) => void;
  /** Where the issuer is remembered. */
  storage: Pick<Storage, "setItem">;
}

/** A step is unlocked when it is the first or the previous one is done. */
export function stepUnlocked(doneIds: readonly string[], id: string): boolean {
  const i = QUOTE_STEPS.findIndex((s) => s.id === id);
  return i === 0 || (i > 0 && doneIds.includes(QUOTE_STEPS[i - 1]!.id));
}

export type QuoteStepStatus = "done" | "opening" | "active" | "unlocked" | "locked";

export interface QuoteProgress {
  steps: (QuoteStep & { status: QuoteStepStatus })[];
  done: number;
  total: number;
  complete: boolean;
}

/** The steps as the panels show them, each with its state in the order done, opening, active, unlocked, locked. */
export function quoteProgress(state: Pick<QuoteJourneyState, "doneIds" | "openingId" | "activeId">): QuoteProgress {
  const steps = QUOTE_STEPS.map((step) => {
    const status: QuoteStepStatus = state.doneIds.includes(step.id)
      ? "done"
      : state.openingId === step.id
        ? "opening"
        : state.activeId === step.id
          ? "active"
          : stepUnlocked(state.doneIds, step.id)
            ? "unlocked"
            : "locked";
    return { ...step, status };
  });
  const done = steps.filter((s) => s.status === "done").length;
  return { steps, done, total: steps.length, complete: done === steps.length };
}

const START_GUARD_MS = 20_000;

const initialState = (): QuoteJourneyState => ({
  projectPath: "",
  baselineMd: [],
  starting: false,
  seedMessage: "",
  startError: "",
  doneIds: [],
  activeId: null,
  artifact: null,
  openingId: null,
  openError: "",
  formOpen: false,
  lastForm: null,
  formError: "",
  writing: false,
});

const message = (err: unknown): string => (err instanceof Error ? err.message : String(err));

export class QuoteJourney {
  state: QuoteJourneyState = initialState();
  private listeners = new Set<(s: QuoteJourneyState) => void>();

  constructor(private readonly deps: QuoteJourneyDeps) {}

  readonly steps = QUOTE_STEPS;

  subscribe(listener: (s: QuoteJourneyState) => void): () => void {
    this.listeners.add(listener);
    listener(this.state);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<QuoteJourneyState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l(this.state);
  }

  isAvailable(id: string): boolean {
    return stepUnlocked(this.state.doneIds, id);
  }

  async start(): Promise<void> {
    if (this.state.starting) return;
    this.set({ ...initialState(), starting: true });
    let timedOut = false;
    const guard = setTimeout(() => {
      timedOut = true;
      this.set({ starting: false, startError: "Préparation interrompue — réessaie." });
    }, START_GUARD_MS);
    try {
      let project = this.deps.activeProject();
      if (!project) {
        project = joinPath(joinPath(await this.deps.home(), ".kelvra"), "devis-factures");
        const files = this.deps.files(project);
        for (const sub of ["modeles", "doc/ref", "en_cours"]) await files.mkdir(sub.split("/").reduce(joinPath, project)).catch(() => {});
        this.deps.openProject(project);
      }
      const files = this.deps.files(project);
      const seedMessage = await seedQuoteProject(project, files);
      const baselineMd = await quoteMdNames(project, files);
      if (timedOut) return;
      this.set({ projectPath: project, seedMessage, baselineMd });
      await this.refresh();
      this.deps.openPanel();
    } catch (err) {
      const text = `Impossible de préparer le parcours devis — ${message(err)}`;
      this.set({ startError: text });
      this.deps.report(err, text);
    } finally {
      clearTimeout(guard);
      if (!timedOut) this.set({ starting: false });
    }
  }

  async step(id: string): Promise<void> {
    const step = QUOTE_STEPS.find((s) => s.id === id);
    if (!step || this.state.activeId || this.state.openingId) return;
    const html = this.state.artifact?.htmlName;
    // Asking to print before any quote was written says why rather than doing nothing.
    if (step.kind === "open-html" && !html) return this.set({ openError: "Le fichier HTML du devis est introuvable — refais l'étape précédente." });
    if (!this.isAvailable(id)) return;
    if (step.kind === "form") return this.set({ formOpen: true, formError: "" });
    if (step.kind === "chat") {
      this.set({ activeId: id });
      if (!this.deps.send(DEVIS_SEND_TEXT, DEVIS_SEND_SYS)) this.set({ activeId: null });
      return;
    }
    if (!html) return;
    this.set({ openingId: id, openError: "" });
    try {
      await this.deps.openPath(["en_cours", html].reduce(joinPath, this.state.projectPath));
      this.markDone(id);
    } catch (err) {
      const text = `Impossible d'ouvrir ${html}.`;
      this.set({ openError: text });
      this.deps.report(err, text);
    } finally {
      this.set({ openingId: null });
    }
  }

  /** The agent's draft; false when no journey is under way. */
  takeDraft(input: Record<string, unknown>): boolean {
    if (!this.state.projectPath) return false;
    this.set({ lastForm: formFromDevisPrepare(input), activeId: null });
    this.markDone(QUOTE_STEPS[0]!.id);
    return true;
  }

  /** The number the card offers: after the largest "DEV-<year>-NNN" of en_cours/. */
  nextNumber(year: number): Promise<string> {
    const project = this.state.projectPath;
    return nextQuoteNumberIn(project, this.deps.files(project), year);
  }

  /** The card's "Annuler". */
  closeForm(): void {
    this.set({ formOpen: false, formError: "" });
  }

  /** The card's submit: remembers the issuer and writes the quote's two files. */
  async submit(form: QuoteForm): Promise<void> {
    if (!form.clientNom.trim() || this.state.writing || !this.state.projectPath) return;
    rememberIssuer(this.deps.storage, form);
    const written = submittedForm(form);
    this.set({ writing: true, formError: "" });
    try {
      const project = this.state.projectPath;
      await writeQuote(project, this.deps.files(project), written);
      this.set({ lastForm: written, formOpen: false });
      await this.refresh();
    } catch (err) {
      const text = `Impossible d'écrire le devis — ${message(err)}`;
      this.set({ formError: text });
      this.deps.report(err, text);
    } finally {
      this.set({ writing: false });
    }
  }

  async refresh(): Promise<void> {
    const project = this.state.projectPath;
    if (!project) return;
    const groups = groupQuoteDocuments(await this.deps.listDocuments(project).catch(() => []));
    const fresh = groups.find((g) => {
      const md = g.files.find((f) => f.ext === "md");
      return md && !this.state.baselineMd.includes(md.name);
    });
    const artifact = fresh
      ? { baseName: fresh.baseName, mdName: fresh.files.find((f) => f.ext === "md")?.name ?? null, htmlName: fresh.files.find((f) => f.ext === "html")?.name ?? null }
      : null;
    const [, check, print] = QUOTE_STEPS.map((s) => s.id);
    const done = artifact?.htmlName
      ? [...new Set([...this.state.doneIds, check!])]
      : this.state.doneIds.filter((d) => d !== check && d !== print);
    this.set({ artifact, doneIds: done });
  }

  /** After each agent turn. */
  async turnDone(): Promise<void> {
    this.set({ activeId: null });
    await this.refresh();
  }

  async reset(): Promise<void> {
    const project = this.state.projectPath;
    const baselineMd = project ? await quoteMdNames(project, this.deps.files(project)) : [];
    this.set({ doneIds: [], activeId: null, artifact: null, formOpen: false, formError: "", lastForm: null, openError: "", baselineMd });
  }

  private markDone(id: string): void {
    if (!this.state.doneIds.includes(id)) this.set({ doneIds: [...this.state.doneIds, id] });
  }
}
