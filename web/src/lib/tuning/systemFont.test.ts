// @vitest-environment happy-dom
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { settings, resetSettingsForTests } from "$lib/settings";
import {
  applyCssVars,
  setCfgValue,
  loadCfg,
  cssValueFor,
  rootCssValueFor,
  fontFamilyCss,
  isSystemFontStack,
  FONT_STACKS,
  REGISTRY_BY_KEY,
  CSS_CONFIG_KEY,
  SYSTEM_FONT_STACK,
  RESOLVED_SYSTEM_FONT_STACK,
} from "./index.ts";

// The stylesheets as written (vitest hands CSS modules over empty).
const stylesDir = resolve(dirname(fileURLToPath(import.meta.url)), "../../styles");
const base = readFileSync(resolve(stylesDir, "base.css"), "utf8");
const dictation = readFileSync(resolve(stylesDir, "dictation.css"), "utf8");
const rootVar = (name: string) => document.documentElement.style.getPropertyValue(name);
const fontEntry = () => REGISTRY_BY_KEY.get("font_family")!;

describe("system font stack", () => {
  beforeEach(() => {
    resetSettingsForTests();
    document.documentElement.removeAttribute("style");
  });

  it("keeps the setting's default and options as the Part gives them", () => {
    expect(fontEntry().default).toBe("system-ui, -apple-system, sans-serif");
    expect(fontEntry().default).toBe(SYSTEM_FONT_STACK);
    expect(fontEntry().options).toEqual(FONT_STACKS);
    expect(FONT_STACKS).toHaveLength(9);
    expect(FONT_STACKS).toContain(SYSTEM_FONT_STACK);
    // cssValueFor still gives a font value as text; only the root property maps it.
    expect(cssValueFor(fontEntry(), SYSTEM_FONT_STACK)).toBe(SYSTEM_FONT_STACK);
  });

  it("names the resolved family first for the system stack, falling back to system-ui", () => {
    expect(RESOLVED_SYSTEM_FONT_STACK).toBe("var(--zv-system-font, system-ui), -apple-system, sans-serif");
    expect(fontFamilyCss(SYSTEM_FONT_STACK)).toBe(RESOLVED_SYSTEM_FONT_STACK);
    expect(fontFamilyCss("System-UI,-apple-system ,  sans-serif")).toBe(RESOLVED_SYSTEM_FONT_STACK);
  });

  it("leaves every other stack as it is, even one that names system-ui", () => {
    for (const stack of FONT_STACKS.filter((s) => s !== SYSTEM_FONT_STACK)) expect(fontFamilyCss(stack)).toBe(stack);
    expect(isSystemFontStack("system-ui, sans-serif")).toBe(false);
    expect(isSystemFontStack("sans-serif, -apple-system, system-ui")).toBe(false);
    expect(isSystemFontStack("")).toBe(false);
    expect(fontFamilyCss("")).toBe("");
  });

  it("maps only font_family", () => {
    const mono = REGISTRY_BY_KEY.get("mono_font_family")!;
    expect(rootCssValueFor(mono, SYSTEM_FONT_STACK)).toBe(SYSTEM_FONT_STACK);
    expect(rootCssValueFor(fontEntry(), SYSTEM_FONT_STACK)).toBe(RESOLVED_SYSTEM_FONT_STACK);
    expect(rootCssValueFor(REGISTRY_BY_KEY.get("font_size_msg")!, 15)).toBe("15px");
  });

  it("setting the default writes the resolved stack to --font-family and stores nothing", () => {
    const seen = vi.fn();
    window.addEventListener("zentrova:cfg-changed", (e) => seen((e as CustomEvent).detail));
    let cfg = setCfgValue(loadCfg(), "font_family", "Georgia, serif");
    expect(rootVar("--font-family")).toBe("Georgia, serif");
    expect(JSON.parse(settings.getItem(CSS_CONFIG_KEY)!)).toEqual({ font_family: "Georgia, serif" });
    cfg = setCfgValue(cfg, "font_family", SYSTEM_FONT_STACK);
    expect(rootVar("--font-family")).toBe(RESOLVED_SYSTEM_FONT_STACK);
    // The stored value and the announced one stay the stack of the Part.
    expect(cfg.font_family).toBe(SYSTEM_FONT_STACK);
    expect(JSON.parse(settings.getItem(CSS_CONFIG_KEY)!)).toEqual({});
    expect(seen).toHaveBeenLastCalledWith({ key: "font_family", val: SYSTEM_FONT_STACK });
    expect(loadCfg().font_family).toBe(SYSTEM_FONT_STACK);
  });

  it("applies a stored stack as it is, and leaves the default to the stylesheet", () => {
    settings.setItem(CSS_CONFIG_KEY, JSON.stringify({ font_family: "Inter, system-ui, sans-serif" }));
    applyCssVars(loadCfg());
    expect(rootVar("--font-family")).toBe("Inter, system-ui, sans-serif");
    settings.setItem(CSS_CONFIG_KEY, JSON.stringify({}));
    applyCssVars(loadCfg());
    expect(rootVar("--font-family")).toBe("");
  });

  it("applies an override equal to the system stack but spelt otherwise through the same mapping", () => {
    // Not the default by strict equality, so it stays stored and goes through applyCssVars.
    settings.setItem(CSS_CONFIG_KEY, JSON.stringify({ font_family: "system-ui,-apple-system,sans-serif" }));
    applyCssVars(loadCfg());
    expect(rootVar("--font-family")).toBe(RESOLVED_SYSTEM_FONT_STACK);
    expect(loadCfg().font_family).toBe("system-ui,-apple-system,sans-serif");
  });

  it("base.css and dictation.css write the same resolved stack", () => {
    expect(base).toContain(`font-family: var(--font-family, ${RESOLVED_SYSTEM_FONT_STACK});`);
    expect(dictation).toContain(`font-family: ${RESOLVED_SYSTEM_FONT_STACK};`);
    // No other declaration in them names the bare system stack.
    const declarations = (css: string) => css.replace(/\/\*[\s\S]*?\*\//g, "").replaceAll(RESOLVED_SYSTEM_FONT_STACK, "");
    expect(declarations(base)).not.toMatch(/system-ui|sans-serif/);
    expect(declarations(dictation)).not.toMatch(/system-ui|sans-serif/);
  });
});
