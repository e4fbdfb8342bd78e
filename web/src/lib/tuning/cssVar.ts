// The root custom property of a registry key: hyphens for underscores, with fixed exceptions.
const EXCEPTIONS: Record<string, string> = {
  tok_summary_side_w: "--tok-summary-side-max-w",
  resize_hit_w: "--ke-resize-hit-w",
  vs_panel_width: "--vs-panel-width-cfg",
  runtime_cols: "--runtime-cols-cfg",
  slash_command_bold: "--slash-command-font-weight",
  slash_command_shadow: "--slash-command-text-shadow",
  input_edge_overhang_px: "--input-edge-overhang",
  composer_text_align_offset_px: "--composer-text-align-offset",
  tool_metric_tokens_em: "--tool-metric-tokens-w",
  tool_metric_duration_em: "--tool-metric-duration-w",
  tool_tg_metric_tokens_em: "--tool-tg-metric-tokens-w",
  tool_tg_metric_duration_em: "--tool-tg-metric-duration-w",
};

const TIMELINE_CALL_COLOURS = new Set(["ours", "net", "unmeasured", "provider", "backend"]);
const hyphens = (s: string) => s.replace(/_/g, "-");

export function cssVarFor(key: string): string {
  const fixed = EXCEPTIONS[key];
  if (fixed) return fixed;
  if (key.startsWith("vs_role_")) return "--" + hyphens(key.slice("vs_".length));
  if (key.startsWith("dictation_tl_")) {
    let rest = key.slice("dictation_tl_".length);
    if (rest.endsWith("_color") && TIMELINE_CALL_COLOURS.has(rest.slice(0, -"_color".length))) {
      rest = rest.slice(0, -"_color".length);
    }
    return "--dict-tl-" + hyphens(rest);
  }
  if (key.startsWith("tool_tg_") && /_(px|em)$/.test(key)) return "--" + hyphens(key.slice(0, -3));
  return "--" + hyphens(key);
}
