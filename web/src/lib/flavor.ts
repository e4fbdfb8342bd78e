// The build flavour of this page.
export const FLAVOR = "public";

export function flavorOverrides(): Record<string, unknown> {
  return {};
}
