// Where the tour finds the live interface; the automatic start looks for the input row before
// the tour itself is loaded.
const doc = (): Document | null => (typeof document === "undefined" ? null : document);
export const one = (selector: string): Element | null => doc()?.querySelector(selector) ?? null;
export const activeTab = '.chat-workspace [data-tab-active="true"]';
export const inputRow = (): Element | null => one(`${activeTab} .input-row`);
