// The stylesheet's colour roles: every role in each of the four blocks, so no theme falls back
// to another theme's colour for a role it forgot.
import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { resolvePaletteColor } from "$lib/tuning";

const css = readFileSync(new URL("./base.css", import.meta.url), "utf8");

function blockOf(selector: RegExp): Map<string, string> {
  const start = css.search(selector);
  expect(start, String(selector)).toBeGreaterThanOrEqual(0);
  const open = css.indexOf("{", start);
  let body = css.slice(open + 1);
  // The media block holds one nested rule: read that rule's body.
  if (/^\s*:root\s*\{/.test(body)) body = body.slice(body.indexOf("{") + 1);
  body = body.slice(0, body.indexOf("}"));
  const vars = new Map<string, string>();
  for (const m of body.matchAll(/(--[a-z0-9-]+)\s*:\s*([^;]+);/g)) vars.set(m[1]!, m[2]!.trim());
  return vars;
}

const light = blockOf(/^:root \{/m);
const systemDark = blockOf(/@media \(prefers-color-scheme: dark\)/);
const forcedLight = blockOf(/:root\[data-theme="light"\]/);
const forcedDark = blockOf(/:root\[data-theme="dark"\]/);
const roles = [...systemDark.keys()];

describe("colour variables", () => {
  it("defines every role in the four blocks, the forced looks equal to their automatic twins", () => {
    expect(roles.length).toBeGreaterThan(20);
    for (const role of roles) {
      expect(light.get(role), role).toBeTruthy();
      expect(forcedLight.get(role), role).toBe(light.get(role));
      expect(forcedDark.get(role), role).toBe(systemDark.get(role));
    }
    expect([...forcedLight.keys()].sort()).toEqual([...roles].sort());
  });

  it("carries the brand colours and the page and text roles of the palette", () => {
    expect(Object.fromEntries([...light].filter(([k]) => k.startsWith("--ke-")))).toEqual({
      "--ke-bleu-fonce": "#1c2249",
      "--ke-bleu-moyen": "#404c7d",
      "--ke-bleu-clair": "#778bc0",
      "--ke-vert": "#3b755f",
      "--ke-jaune": "#e2e386",
      "--ke-rouge": "#f25252",
      "--ke-orange": "#ff9800",
    });
    const cases: Array<[string, string]> = [
      ["--bg", "role:fond-page"],
      ["--text", "role:texte-principal"],
      ["--text-muted", "role:texte-secondaire"],
      ["--success", "role:succes"],
      ["--danger", "role:erreur"],
      ["--surface-secondary", "role:surface-secondaire"],
    ];
    for (const [role, ref] of cases) {
      expect(light.get(role)?.toLowerCase(), role).toBe(resolvePaletteColor(ref, "light")?.toLowerCase());
      expect(systemDark.get(role)?.toLowerCase(), role).toBe(resolvePaletteColor(ref, "dark")?.toLowerCase());
    }
  });
});
