// What the application root holds: the main view, which overlay is open with what, the error
// banner and the documentation hint. None of it is persisted.
import type { MenuAnchor } from "$features/projects";
import type { View } from "./keyCommands";

export interface IssueReporterValues {
  comment: string;
  attachConversation: boolean;
  directSubmit: boolean;
  /** As sent: another program's text, checked by the dialog before it is attached. */
  markdown: { name: string; content: string } | null;
  dictationDiagnostic: Record<string, unknown> | null;
}

export const EMPTY_ISSUE_VALUES: IssueReporterValues = {
  comment: "",
  attachConversation: false,
  directSubmit: false,
  markdown: null,
  dictationDiagnostic: null,
};

function markdownOf(value: unknown): IssueReporterValues["markdown"] {
  if (!value || typeof value !== "object") return null;
  const { name, content } = value as Record<string, unknown>;
  return typeof content === "string" ? { name: typeof name === "string" ? name : "", content } : null;
}

/** The reporter's values from an event's detail; `attach_conversation` stands for `attachConversation`. */
export function issueValuesOf(detail: unknown): IssueReporterValues {
  const d = (detail && typeof detail === "object" ? detail : {}) as Record<string, unknown>;
  const bool = (...keys: string[]) => keys.some((k) => d[k] === true);
  const diag = d.dictationDiagnostic ?? d.dictation_diagnostic;
  return {
    comment: typeof d.comment === "string" ? d.comment : "",
    attachConversation: bool("attachConversation", "attach_conversation"),
    directSubmit: bool("directSubmit", "direct_submit"),
    markdown: markdownOf(d.markdown),
    dictationDiagnostic: diag && typeof diag === "object" ? (diag as Record<string, unknown>) : null,
  };
}

export const ERROR_BANNER_MS = 8000;

export class RootState {
  view = $state<View>("chat");
  settingsOpen = $state(false);
  settingsCategory = $state<string | null>(null);
  networkActivityOpen = $state(false);
  projectMenuOpen = $state(false);
  projectMenuAnchor = $state.raw<MenuAnchor | null>(null);
  issueReporterOpen = $state(false);
  issueValues = $state.raw<IssueReporterValues>(EMPTY_ISSUE_VALUES);
  historyOpen = $state(false);
  reportsOpen = $state(false);
  /** The developer flavour's payload inspector. */
  inspectorOpen = $state(false);
  /** The development tools' automation panel (the autonomous mode's task list). */
  keAutoOpen = $state(false);
  /** The error-report question, open at start while unanswered. */
  consentOpen = $state(false);
  errorBanner = $state("");
  docsHint = $state("");
  loading = $state(false);
  #bannerTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly dispatch: (name: string, detail?: unknown) => void) {}

  /** A new message restarts the 8-second timer. */
  showError(text: string): void {
    clearTimeout(this.#bannerTimer);
    this.errorBanner = text;
    this.#bannerTimer = setTimeout(() => (this.errorBanner = ""), ERROR_BANNER_MS);
  }

  clearError(): void {
    clearTimeout(this.#bannerTimer);
    this.errorBanner = "";
  }

  openSettings(category: string | null = null): void {
    this.settingsCategory = category;
    this.settingsOpen = true;
  }

  closeSettings(): void {
    this.settingsOpen = false;
    this.dispatch("zentrova:focus-input");
  }

  toggleSettings(): void {
    if (this.settingsOpen) this.closeSettings();
    else this.openSettings();
  }

  closeNetworkActivity(): void {
    this.networkActivityOpen = false;
    this.dispatch("zentrova:focus-input");
  }

  showProjectMenu(anchor: MenuAnchor | null): void {
    this.projectMenuAnchor = anchor;
    this.projectMenuOpen = true;
  }

  closeProjectMenu(): void {
    this.projectMenuOpen = false;
  }

  openIssueReporter(values: IssueReporterValues = EMPTY_ISSUE_VALUES): void {
    this.issueValues = values;
    this.issueReporterOpen = true;
    if (values.directSubmit) this.dispatch("zentrova:ui-issue-direct-sent");
  }

  closeIssueReporter(): void {
    this.issueReporterOpen = false;
    this.issueValues = EMPTY_ISSUE_VALUES;
    this.dispatch("zentrova:ui-issue-closed");
  }

  dispose(): void {
    clearTimeout(this.#bannerTimer);
  }
}
