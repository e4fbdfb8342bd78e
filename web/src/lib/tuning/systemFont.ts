// The system font stack with the family it resolves to first. The windowed host asks fontconfig
// once per process which family `system-ui` and `sans-serif` resolve to, and hands it to our pages
// before their first style as the root property `--zv-system-font` (a quoted CSS string); naming
// it first spares the web view a search through the generic aliases. Without the property (the
// headless host in Chromium, tests) the stack falls back to the generic names, as before.
// The setting keeps its value and options; only the CSS text handed to `--font-family` changes.

export const SYSTEM_FONT_VAR = "--zv-system-font";

/** The default of `font_family`: the system stack. */
export const SYSTEM_FONT_STACK = "system-ui, -apple-system, sans-serif";

/** The system stack as handed to CSS: the resolved family first, else `system-ui`. base.css and
 * dictation.css write this same text. */
export const RESOLVED_SYSTEM_FONT_STACK = `var(${SYSTEM_FONT_VAR}, system-ui), -apple-system, sans-serif`;

const families = (stack: string) =>
  stack
    .split(",")
    .map((f) => f.trim().toLowerCase())
    .filter((f) => f !== "");

const SYSTEM_FAMILIES = families(SYSTEM_FONT_STACK);

/** True when `stack` is the system stack (the same three generic names in the same order,
 * whatever the spacing or case). */
export function isSystemFontStack(stack: string): boolean {
  const names = families(stack);
  return names.length === SYSTEM_FAMILIES.length && names.every((name, i) => name === SYSTEM_FAMILIES[i]);
}

/** The CSS text for a value of `font_family`: the system stack with the resolved family first,
 * any other stack as it is. */
export function fontFamilyCss(value: string): string {
  return isSystemFontStack(value) ? RESOLVED_SYSTEM_FONT_STACK : value;
}
