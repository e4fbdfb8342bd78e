// The documentation view's state, held by the root: the active project's documents, the search,
// the selected document with its text, editing, and the keyboard selection in the lists.
import { storedPanelWidth } from "$lib/ui";
import { errorText } from "$features/projects";
import { parseDocLevels, type DocLevels } from "$features/project-context";
import { buildDocViewModel, resolveRelated, type DocItem, type DocViewModel } from "$features/docs-view";

export type { DocItem };

export interface DocsIo {
  /** Ranked matches of the query over the catalog. */
  search(docs: DocItem[], query: string): DocItem[];
  /** The document's levels (its raw text included). */
  read(path: string, projectPath: string): Promise<DocLevels>;
  write(path: string, projectPath: string, text: string): Promise<void>;
}

export const DOC_SIDEBAR_KEY = "zvd_doc_sidebar_w";
const SIDEBAR_DEFAULT = 300;

export const DOC_SIDEBAR_MIN = 220;
export const DOC_SIDEBAR_MAX = 560;

/** The stored sidebar width when between 220 and 560 px, else 300. */
export function docSidebarWidth(): number {
  return storedPanelWidth(DOC_SIDEBAR_KEY, SIDEBAR_DEFAULT, DOC_SIDEBAR_MIN, DOC_SIDEBAR_MAX);
}
export { SIDEBAR_DEFAULT as DOC_SIDEBAR_DEFAULT };

const asDocItems = (docs: unknown[]): DocItem[] =>
  docs.filter((d): d is DocItem => typeof (d as DocItem)?.filepath === "string" && typeof (d as DocItem)?.filename === "string");

export class DocsState {
  projectRoot = $state("");
  docs = $state.raw<DocItem[]>([]);
  searchText = $state("");
  selected = $state.raw<DocItem | null>(null);
  levels = $state.raw<DocLevels | null>(null);
  loading = $state(false);
  editMode = $state(false);
  editText = $state("");
  dirty = $state(false);
  selIndex = $state(-1);
  sidebarWidth = $state(docSidebarWidth());
  sidebarCollapsed = $state(false);
  #loadSeq = 0;

  constructor(
    private readonly io: DocsIo,
    private readonly onError: (text: string) => void,
  ) {}

  /** A search of fewer than two characters shows the full lists. */
  get searchResults(): DocItem[] | null {
    const query = this.searchText.trim();
    return query.length < 2 ? null : this.io.search(this.docs, query);
  }

  /** The document's raw text. */
  get content(): string {
    return this.levels?.raw ?? "";
  }

  get hasDetails(): boolean {
    return !!this.levels?.l3;
  }

  get refs(): DocItem[] {
    return this.docs.filter((d) => d.kind !== "log");
  }

  get logs(): DocItem[] {
    return this.docs.filter((d) => d.kind === "log");
  }

  /** What the lists show, in the order the keyboard walks them: the results, else refs then logs. */
  get visible(): DocItem[] {
    return this.searchResults ?? [...this.refs, ...this.logs];
  }

  /** The selected document as the viewer shows it. */
  get model(): DocViewModel | null {
    return this.selected && this.levels ? buildDocViewModel(this.selected, this.levels) : null;
  }

  /** The edit buffer as the live preview shows it: the entry's metadata overlaid with the buffer's. */
  get previewModel(): DocViewModel | null {
    if (!this.selected) return null;
    return buildDocViewModel(this.selected, parseDocLevels(this.editText));
  }

  setProject(root: string, docs: unknown[]): void {
    if (root !== this.projectRoot) this.clearSelection();
    this.projectRoot = root;
    this.docs = asDocItems(docs);
  }

  clearSelection(): void {
    this.searchText = "";
    this.selected = null;
    this.levels = null;
    this.editMode = false;
    this.dirty = false;
    this.selIndex = -1;
  }

  async open(doc: DocItem): Promise<void> {
    const seq = ++this.#loadSeq;
    this.selected = doc;
    this.editMode = false;
    this.dirty = false;
    this.loading = true;
    try {
      const levels = await this.io.read(doc.filepath, this.projectRoot);
      if (seq !== this.#loadSeq) return;
      this.levels = levels;
    } catch (err) {
      if (seq !== this.#loadSeq) return;
      this.levels = null;
      this.onError(`Erreur de lecture du doc : ${errorText(err)}`);
    } finally {
      if (seq === this.#loadSeq) this.loading = false;
    }
  }

  toggleEdit(): void {
    if (!this.selected) return;
    this.editMode = !this.editMode;
    if (this.editMode) {
      this.editText = this.content;
      this.dirty = false;
    }
  }

  async save(): Promise<void> {
    const doc = this.selected;
    if (!doc || !this.editMode) return;
    try {
      await this.io.write(doc.filepath, this.projectRoot, this.editText);
      this.dirty = false;
      this.editMode = false;
    } catch (err) {
      this.onError(`Échec de l'enregistrement : ${errorText(err)}`);
      return;
    }
    try {
      const levels = await this.io.read(doc.filepath, this.projectRoot);
      if (this.selected === doc) this.levels = levels;
    } catch (err) {
      if (this.selected === doc) this.levels = null;
      this.onError(`Erreur de lecture du doc : ${errorText(err)}`);
    }
  }

  /** Opens the catalog entry a related label names; false when none matches. */
  openRelated(label: string): boolean {
    const doc = resolveRelated(label, this.docs);
    if (!doc) return false;
    this.selIndex = this.visible.indexOf(doc);
    void this.open(doc);
    return true;
  }

  escape(): boolean {
    if (this.editMode) this.editMode = false;
    else if (this.searchText) this.searchText = "";
    else if (this.selected) this.clearSelection();
    else return false;
    return true;
  }

  move(delta: 1 | -1): boolean {
    const list = this.visible;
    if (list.length === 0) return false;
    this.selIndex = Math.min(list.length - 1, Math.max(0, this.selIndex + delta));
    void this.open(list[this.selIndex]!);
    return true;
  }
}
