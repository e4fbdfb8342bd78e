// The edit diff layout, unified or side by side, shared by every diff and kept across restarts.
export const EDIT_DIFF_LAYOUT_KEY = "zentrova.editDiffLayout";

function read(): "split" | "unified" {
  try {
    return globalThis.localStorage?.getItem(EDIT_DIFF_LAYOUT_KEY) === "split" ? "split" : "unified";
  } catch {
    return "unified";
  }
}

let layout = $state(read());

export const editDiffLayout = {
  get value(): "split" | "unified" {
    return layout;
  },
  toggle(): void {
    layout = layout === "split" ? "unified" : "split";
    try {
      globalThis.localStorage?.setItem(EDIT_DIFF_LAYOUT_KEY, layout);
    } catch {
      /* the choice still holds for this page */
    }
  },
};
