// The documentation view's state, held by the root: the active project's documents, the search,
// the selected document with its text, editing, and the keyboard selection in the lists.
import { settings } from "$lib/settings";
import { errorText } from "$features/projects";

export interface DocItem {
  filepath: string;
  filename: string;
  kind?: string;
  meta?: Record<string, string>;
}

export interface DocsIo {
  /** Ranked matches of the query over the catalog. */
  search(docs: DocItem[], query: string): DocItem[];
  /** The document's text and whether it has a details level. */
  read(path: string, projectPath: string): Promise<{ text: string; hasDetails: boolean }>;
  write(path: string, projectPath: string, text: string): Promise<void>;
}

export const DOC_SIDEBAR_KEY = "zvd_doc_sidebar_w";
const SIDEBAR_DEFAULT = 300;

/** The stored sidebar width when between 220 and 560 px, else 300. */
export function docSidebarWidth(): number {
  const n = Number(settings.getItem(DOC_SIDEBAR_KEY));
  return settings.getItem(DOC_SIDEBAR_KEY) !== null && Number.isFinite(n) && n >= 220 && n <= 560 ? n : SIDEBAR_DEFAULT;
}

const asDocItems = (docs: unknown[]): DocItem[] =>
  docs.filter((d): d is DocItem => typeof (d as DocItem)?.filepath === "string" && typeof (d as DocItem)?.filename === "string");

export class DocsState {
  projectRoot = $state("");
  docs = $state.raw<DocItem[]>([]);
  searchText = $state("");
  selected = $state.raw<DocItem | null>(null);
  content = $state("");
  hasDetails = $state(false);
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

  /** What the lists show, in the order the keyboard walks them. */
  get visible(): DocItem[] {
    return this.searchResults ?? this.docs;
  }

  setProject(root: string, docs: unknown[]): void {
    if (root !== this.projectRoot) this.clearSelection();
    this.projectRoot = root;
    this.docs = asDocItems(docs);
  }

  clearSelection(): void {
    this.searchText = "";
    this.selected = null;
    this.content = "";
    this.hasDetails = false;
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
      const read = await this.io.read(doc.filepath, this.projectRoot);
      if (seq !== this.#loadSeq) return;
      this.content = read.text;
      this.hasDetails = read.hasDetails;
    } catch (err) {
      if (seq !== this.#loadSeq) return;
      this.content = "";
      this.hasDetails = false;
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
      this.content = this.editText;
      this.dirty = false;
    } catch (err) {
      this.onError(`Échec de l'enregistrement : ${errorText(err)}`);
    }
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
