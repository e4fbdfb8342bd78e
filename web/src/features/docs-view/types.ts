// What the documentation view reads of the state the root holds for it.
import type { DocViewModel } from "./docViewModel";

export interface DocItem {
  filepath: string;
  filename: string;
  kind?: string;
  meta?: Record<string, string>;
}
/** The state the root holds for this view. */
export interface DocsViewState {
  projectRoot: string;
  searchText: string;
  readonly searchResults: DocItem[] | null;
  readonly refs: DocItem[];
  readonly logs: DocItem[];
  selected: DocItem | null;
  loading: boolean;
  editMode: boolean;
  editText: string;
  dirty: boolean;
  sidebarWidth: number;
  sidebarCollapsed: boolean;
  readonly model: DocViewModel | null;
  readonly previewModel: DocViewModel | null;
  open(doc: DocItem): Promise<void>;
  openRelated(label: string): boolean;
  toggleEdit(): void;
  save(): Promise<void>;
}

