// The desktop's opener. The back end holds the one rule: it refuses a relative path or one read
// as an option, and shows a runnable file in its folder instead of opening it.
import { invoke } from "./bridge";

export const openPath = (path: string): Promise<void> => invoke<void>("plugin:opener|open_path", { path });
export const revealPath = (path: string): Promise<void> => invoke<void>("plugin:opener|reveal_item_in_dir", { path });
