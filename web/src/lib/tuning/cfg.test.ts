// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { settings, resetSettingsForTests } from "$lib/settings";
import {
  loadCfg,
  cfgValue,
  applyCssVars,
  setCfgValue,
  cssValueFor,
  toolGroupSettings,
  toolAccent,
  toolGroupLineColors,
  historyViewSettings,
  recordHistoryOpened,
  historyOpenedAt,
  defaultCfg,
  CSS_CONFIG_KEY,
  REGISTRY_BY_KEY,
} from "./index.ts";

const stored = () => JSON.parse(settings.getItem(CSS_CONFIG_KEY) ?? "null") as unknown;
const rootVar = (name: string) => document.documentElement.style.getPropertyValue(name);

describe("tuning configuration", () => {
  beforeEach(() => {
    resetSettingsForTests();
    document.documentElement.removeAttribute("style");
    document.documentElement.removeAttribute("data-theme");
  });

  it("removes an entry set back to its default, so its property is absent at the next boot", () => {
    let cfg = loadCfg();
    cfg = setCfgValue(cfg, "chat_max_w", 900);
    expect(stored()).toEqual({ chat_max_w: 900 });
    expect(rootVar("--chat-max-w")).toBe("900px");
    cfg = setCfgValue(cfg, "chat_max_w", 710);
    expect(stored()).toEqual({});
    document.documentElement.removeAttribute("style");
    applyCssVars(loadCfg());
    expect(rootVar("--chat-max-w")).toBe("");
  });

  it("reads one value as loadCfg answers it, following every change of the stored overrides", () => {
    const keys = ["chat_max_w", "bg", "mic_wave_gate_amp", "perf_idle_budget"];
    const storedTexts = [
      null,
      JSON.stringify({ chat_max_w: 900, perf_idle_budget: 0 }),
      JSON.stringify({ bg: "#000000", chat_max_w: 800 }),
      JSON.stringify({ mic_wave_gate_amp: 0.008, mic_wave_db_range: 35, mic_wave_gamma: 1.2 }),
      "{ not json",
      JSON.stringify({ chat_max_w: 640 }),
    ];
    const width = defaultCfg().chat_max_w;
    const widths = [width, 900, 800, width, width, 640];
    storedTexts.forEach((text, i) => {
      if (text === null) settings.removeItem(CSS_CONFIG_KEY);
      else settings.setItem(CSS_CONFIG_KEY, text);
      const read = keys.map((k) => cfgValue(k));
      expect(read, String(text)).toEqual(keys.map((k) => loadCfg()[k]));
      expect(loadCfg().chat_max_w, String(text)).toBe(widths[i]);
    });
    expect(cfgValue("chat_max_w")).toBe(640);
    setCfgValue(loadCfg(), "chat_max_w", 700);
    expect(cfgValue("chat_max_w")).toBe(700);
    // Each caller gets its own copy: changing it changes nobody else's.
    const mine = loadCfg();
    mine.chat_max_w = 1;
    expect([loadCfg().chat_max_w, cfgValue("chat_max_w")]).toEqual([700, 700]);
  });

  it("drops a stored theme colour and rewrites the stored text", () => {
    settings.setItem(CSS_CONFIG_KEY, JSON.stringify({ bg: "#000000", chat_max_w: 800 }));
    const cfg = loadCfg();
    expect(cfg.bg).toBe(REGISTRY_BY_KEY.get("bg")!.default);
    expect(stored()).toEqual({ chat_max_w: 800 });
  });

  it.each([
    [{ mic_wave_gate_amp: 0.008, mic_wave_db_range: 35, mic_wave_gamma: 1.2 }, {}],
    [{ mic_wave_gate_amp: 0.004, mic_wave_db_range: 50, mic_wave_gamma: 0.9, chat_max_w: 800 }, { chat_max_w: 800 }],
    [{ mic_wave_gate_amp: 0.008, mic_wave_db_range: 35, mic_wave_gamma: 1.3 }, { mic_wave_gate_amp: 0.008, mic_wave_db_range: 35, mic_wave_gamma: 1.3 }],
  ])("cleans legacy waveform presets: %j", (input, expected) => {
    settings.setItem(CSS_CONFIG_KEY, JSON.stringify(input));
    loadCfg();
    expect(stored()).toEqual(expected);
  });

  it("keeps the text \"1\" as an override of the number 1, and reads malformed text as defaults", () => {
    settings.setItem(CSS_CONFIG_KEY, JSON.stringify({ user_msg_left: "1" }));
    expect(loadCfg().user_msg_left).toBe("1");
    settings.setItem(CSS_CONFIG_KEY, "{not json");
    expect(loadCfg()).toEqual(defaultCfg());
    expect(settings.getItem(CSS_CONFIG_KEY)).toBe("{not json");
  });

  it.each([
    ["slash_command_bold", 0, "400"],
    ["slash_command_bold", 1, "650"],
    ["font_size_msg", 15, "15px"],
    ["mic_wave_db_range", 20, "20dB"],
    ["tool_layout", "table", "table"],
    ["ctx_warn_threshold", 70, "70%"],
  ])("writes %s %s as %s", (key, value, css) => {
    expect(cssValueFor(REGISTRY_BY_KEY.get(key)!, value)).toBe(css);
  });

  it("announces every change with zentrova:cfg-changed", () => {
    const seen = vi.fn();
    window.addEventListener("zentrova:cfg-changed", (e) => seen((e as CustomEvent).detail));
    setCfgValue(loadCfg(), "tabs_side", 1);
    expect(seen).toHaveBeenCalledWith({ key: "tabs_side", val: 1 });
  });

  it("never applies a theme colour, even when stored", () => {
    settings.setItem(CSS_CONFIG_KEY, JSON.stringify({ vs_role_user: "#112233", bg: "#000000" }));
    applyCssVars(loadCfg());
    expect(rootVar("--role-user")).toBe("#112233");
    expect(rootVar("--bg")).toBe("");
  });

  it("clears the registry's properties it no longer applies from the root, and leaves the others", () => {
    const root = document.documentElement.style;
    root.setProperty("--chat-max-w", "900px");
    root.setProperty("--bg", "#000000");
    root.setProperty("--zv-system-font", '"DejaVu Sans"');
    settings.setItem(CSS_CONFIG_KEY, JSON.stringify({ tabs_side: 1 }));
    applyCssVars(loadCfg());
    expect([rootVar("--chat-max-w"), rootVar("--bg"), rootVar("--zv-system-font")]).toEqual(["", "", '"DejaVu Sans"']);
    expect(rootVar(REGISTRY_BY_KEY.get("tabs_side")!.cssVar)).toBe("1");
  });

  it("gives tool group settings their fallbacks", () => {
    expect(toolGroupSettings({})).toEqual({ min: 2, prefix: "", perRow: 2, defaultExpanded: false });
    expect(toolGroupSettings({ ...defaultCfg(), tool_group_default: "expanded" })).toMatchObject({ min: 1, defaultExpanded: true });
  });

  it("resolves tool accents through the palette for the theme mode", () => {
    const cfg = defaultCfg();
    const tg = toolAccent("tg", cfg, "light");
    expect(tg).toMatchObject({ alpha: 25, shape: "halo", radius: 8, spread: 1 });
    expect(tg.css).toBe("--ta-glow:rgba(28, 34, 73, 0.25);--ta-glow-blur:8px;--ta-glow-spread:1px;");
    expect(tg.textColor).toBe("rgba(28, 34, 73, 0.92)");
    expect(toolAccent("line", cfg, "dark")).toMatchObject({ alpha: 5, textColor: "" });
    expect(toolGroupLineColors("dark")).toBe("--c-tg:rgba(119, 139, 192, 0.92);--c-det:rgba(119, 139, 192, 0.58);--c-guide:rgba(119, 139, 192, 0.28);");
  });

  it("maps history settings and keeps opening times", () => {
    expect(historyViewSettings({ history_layout: "Tout en ligne", history_date_source: "Dernière ouverture" })).toEqual({ layout: "inline", dateSource: "last-opened" });
    expect(historyViewSettings(defaultCfg())).toEqual({ layout: "table", dateSource: "last-message" });
    recordHistoryOpened("c1", 42);
    expect(historyOpenedAt("c1", 0)).toBe(42);
    expect(historyOpenedAt("c2", 7)).toBe(7);
    settings.setItem("zvd_history_opened_at_v1", "[");
    expect(historyOpenedAt("c1", 7)).toBe(7);
  });
});

describe("configuration or theme change", () => {
  it("calls back on cfg-changed and on a data-theme change, until unsubscribed", async () => {
    const { onCfgOrThemeChange } = await import("./index.ts");
    let calls = 0;
    const off = onCfgOrThemeChange(() => void calls++);
    window.dispatchEvent(new CustomEvent("zentrova:cfg-changed", { detail: { key: "x", val: 1 } }));
    document.documentElement.setAttribute("data-theme", "dark");
    await new Promise((r) => setTimeout(r, 0));
    expect(calls).toBe(2);
    off();
    window.dispatchEvent(new CustomEvent("zentrova:cfg-changed", { detail: { key: "x", val: 1 } }));
    expect(calls).toBe(2);
  });
});
