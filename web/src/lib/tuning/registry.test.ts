import { describe, expect, it } from "vitest";
import { TUNING_REGISTRY, REGISTRY_BY_KEY, isThemeColor } from "./registry.ts";
import { cssVarFor } from "./cssVar.ts";

describe("tuning registry", () => {
  it("holds 441 unique entries in the 22 groups with their sizes", () => {
    expect(TUNING_REGISTRY).toHaveLength(441);
    expect(REGISTRY_BY_KEY.size).toBe(441);
    const sizes: Record<string, number> = {};
    for (const e of TUNING_REGISTRY) sizes[e.group] = (sizes[e.group] ?? 0) + 1;
    expect(sizes).toEqual({
      voice: 59, Performance: 56, tabs: 46, input: 42, tools: 38, toolgroups: 37, sidecar: 27, layout: 15,
      history: 15, effects: 15, llmTable: 14, code: 13, markdown: 12, recentProjects: 9, colors: 9, procedures: 8,
      contextBadge: 6, statusCost: 6, typo: 4, slashCommand: 4, statusLine: 3, codex: 3,
    });
  });

  it("stores exactly the fifteen non-theme colours", () => {
    const stored = TUNING_REGISTRY.filter((e) => e.unit === "color" && !isThemeColor(e)).map((e) => e.key).sort();
    expect(stored).toEqual([
      "ctx_alert_danger_color", "ctx_alert_warn_color", "fx_label_color", "fx_open_edge", "fx_open_tint", "fx_value_bg",
      "slash_command_color", "vs_role_assistant", "vs_role_assistant_fg", "vs_role_tool_result", "vs_role_tool_result_fg",
      "vs_role_tool_use", "vs_role_tool_use_fg", "vs_role_user", "vs_role_user_fg",
    ]);
  });

  it.each([
    ["chat_max_w", "--chat-max-w"],
    ["tok_summary_side_w", "--tok-summary-side-max-w"],
    ["resize_hit_w", "--ke-resize-hit-w"],
    ["vs_role_tool_use_fill", "--role-tool-use-fill"],
    ["dictation_tl_ours_color", "--dict-tl-ours"],
    ["dictation_tl_bar_h", "--dict-tl-bar-h"],
    ["tool_tg_cell_px", "--tool-tg-cell"],
    ["tool_tg_metric_gap_em", "--tool-tg-metric-gap"],
    ["tool_tg_metric_tokens_em", "--tool-tg-metric-tokens-w"],
    ["slash_command_shadow", "--slash-command-text-shadow"],
    ["perf_request_gzip", "--perf-request-gzip"],
  ])("names the root property of %s %s", (key, cssVar) => {
    expect(cssVarFor(key)).toBe(cssVar);
    expect(REGISTRY_BY_KEY.get(key)?.cssVar).toBe(cssVar);
  });

  it("keeps every numeric default inside its range and every option default among its options", () => {
    for (const e of TUNING_REGISTRY) {
      if (e.options) expect(e.options, e.key).toContain(e.default);
      else if (typeof e.default === "number" && e.min !== undefined && e.max !== undefined) {
        expect(e.default, e.key).toBeGreaterThanOrEqual(e.min);
        expect(e.default, e.key).toBeLessThanOrEqual(e.max);
      }
    }
  });

  it("labels toggles with when they take effect", () => {
    expect(REGISTRY_BY_KEY.get("perf_conv_meta_cache")?.label).toBe("Métadonnées de convs pré-calculées (reload)");
    expect(REGISTRY_BY_KEY.get("perf_boot_offer_gate")?.label).toBe("Grâce au démarrage (prochain démarrage)");
    expect(REGISTRY_BY_KEY.get("perf_turn_contain")?.default).toBe(0);
    expect(TUNING_REGISTRY.filter((e) => e.group === "Performance" && e.default !== 1).map((e) => e.key)).toEqual(["perf_turn_contain"]);
  });
});
