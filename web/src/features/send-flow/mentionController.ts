// The composer's "@" suggestion list: the project's files, cached because they are read at every
// keystroke of a mention, ranked for the query at the caret, and inserted on choice.
import { invoke } from "$lib/bridge";
import { insertMention, mentionQueryAt, rankMentionCandidates, type ProjectFileItem } from "./mentionQuery";

const CACHE_MS = 30_000;
const CACHE_PROJECTS = 8;
const cache = new Map<string, { items: ProjectFileItem[]; at: number }>();

export type ListProjectFiles = (projectPath: string) => Promise<ProjectFileItem[]>;
const listFromBackend: ListProjectFiles = async (projectPath) => {
  const list = await invoke<ProjectFileItem[]>("list_project_files", { projectPath });
  return Array.isArray(list) ? list : [];
};

/** The project's files, at most 30 s old; a failure gives an empty list. */
export async function projectFiles(projectPath: string, list: ListProjectFiles = listFromBackend, now = Date.now()): Promise<ProjectFileItem[]> {
  const hit = cache.get(projectPath);
  if (hit && now - hit.at <= CACHE_MS) return hit.items;
  cache.delete(projectPath);
  let items: ProjectFileItem[];
  try {
    items = await list(projectPath);
  } catch (err) {
    console.warn("[mention] list_project_files failed:", err);
    return [];
  }
  if (cache.size >= CACHE_PROJECTS) {
    const oldest = [...cache.entries()].sort((a, b) => a[1].at - b[1].at)[0];
    if (oldest) cache.delete(oldest[0]);
  }
  cache.set(projectPath, { items, at: now });
  return items;
}

export function resetProjectFilesCacheForTests(): void {
  cache.clear();
}

export interface MentionStore {
  inputText: string;
  mentionSuggestions: ProjectFileItem[];
  mentionRange: { start: number; end: number } | null;
  mentionQuery: string;
  mentionIndex: number;
}

export interface MentionInput {
  value: string;
  selectionStart: number | null;
  focus(): void;
  setSelectionRange(start: number, end: number): void;
}

export function mentionController(
  store: MentionStore,
  input: () => MentionInput | null | undefined,
  projectPath: () => string,
  autoResize: () => void = () => {},
  list: ListProjectFiles = listFromBackend,
) {
  let generation = 0;

  function close(): void {
    generation++;
    store.mentionSuggestions = [];
    store.mentionRange = null;
    store.mentionQuery = "";
    store.mentionIndex = 0;
  }

  async function update(): Promise<void> {
    const el = input();
    const text = store.inputText;
    const caret = el && el.value === text && el.selectionStart != null ? el.selectionStart : text.length;
    const query = mentionQueryAt(text, caret);
    const project = projectPath();
    if (!query || !project) return close();
    const mine = ++generation;
    store.mentionRange = { start: query.start, end: query.end };
    store.mentionQuery = query.query;
    const items = await projectFiles(project, list);
    if (mine !== generation || !store.mentionRange) return;
    store.mentionSuggestions = rankMentionCandidates(items, query.query);
    store.mentionIndex = 0;
  }

  function accept(item: ProjectFileItem): void {
    const range = store.mentionRange;
    if (!range) return;
    const next = insertMention(store.inputText, range, item);
    store.inputText = next.text;
    close();
    const el = input();
    if (el) {
      el.value = next.text;
      el.focus();
      el.setSelectionRange(next.caret, next.caret);
    }
    autoResize();
    if (item.kind === "folder") void update();
  }

  /** True when the key was the list's; Enter still lets the composer send. */
  function handleKeydown(event: { key: string; shiftKey: boolean; preventDefault(): void }): boolean {
    const items = store.mentionSuggestions;
    if (!store.mentionRange || !items.length) return false;
    const n = items.length;
    switch (event.key) {
      case "ArrowDown":
        store.mentionIndex = (store.mentionIndex + 1) % n;
        break;
      case "ArrowUp":
        store.mentionIndex = (store.mentionIndex - 1 + n) % n;
        break;
      case "Escape":
        close();
        break;
      case "Tab":
        accept(items[store.mentionIndex] ?? items[0]!);
        break;
      case "Enter":
        if (event.shiftKey) return false;
        accept(items[store.mentionIndex] ?? items[0]!);
        return false;
      default:
        return false;
    }
    event.preventDefault();
    return true;
  }

  return { update, accept, close, handleKeydown };
}
