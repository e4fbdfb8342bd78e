// Which variant diff is open, for the whole page: a path on a branch, or none.
export interface DiffViewerTarget {
  path: string;
  branch: string;
}

let target = $state<DiffViewerTarget | null>(null);

export const diffViewer = {
  get target(): DiffViewerTarget | null {
    return target;
  },
  get isOpen(): boolean {
    return target !== null;
  },
  /** Opens on a file of a branch; both are needed. */
  open(path: string, branch: string): boolean {
    if (!path.trim() || !branch.trim()) return false;
    target = { path, branch };
    return true;
  },
  close(): void {
    target = null;
  },
};
