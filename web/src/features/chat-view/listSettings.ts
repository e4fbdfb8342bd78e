// The message list's display settings, read from the tuning registry, and the list's classes.

export interface ListSettings {
  snapUserToTop: boolean;
  smoothStreaming: boolean;
  progressiveMarkdown: boolean;
  userMsgLeft: boolean;
  hideTokens: boolean;
  hideNames: boolean;
  showDurations: boolean;
  showVolumes: boolean;
  showNames: boolean;
  virtualization: boolean;
  memo: boolean;
  throttle: boolean;
}

const on = (v: unknown) => v === 1 || v === "1";

export function readListSettings(value: (key: string) => unknown, toggle: (key: string) => boolean): ListSettings {
  const durations = value("tool_tg_show_durations");
  return {
    snapUserToTop: on(value("snap_user_to_top")),
    smoothStreaming: on(value("smooth_streaming")),
    progressiveMarkdown: on(value("progressive_markdown")),
    userMsgLeft: on(value("user_msg_left")),
    hideTokens: on(value("tool_hide_tokens")),
    hideNames: on(value("tool_hide_names")),
    showDurations: durations === undefined ? true : on(durations),
    showVolumes: on(value("tool_tg_show_volumes")),
    showNames: on(value("tool_tg_show_names")),
    virtualization: toggle("perf_turn_virtualization"),
    memo: toggle("perf_markdown_memo"),
    throttle: toggle("stream_render_throttle"),
  };
}

export function listClassName(s: ListSettings, rails: boolean): string {
  return [
    "message-list",
    s.userMsgLeft ? "msgs-align-left" : "",
    rails ? "chat-rails" : "",
    s.hideTokens ? "tool-hide-tokens" : "",
    "tool-hide-duration",
    s.hideNames ? "tool-hide-names" : "",
    s.showDurations ? "tool-tg-show-durations" : "tool-tg-hide-durations",
    s.showVolumes ? "tool-tg-show-volumes" : "tool-tg-hide-volumes",
    s.showNames ? "tool-tg-show-names" : "tool-tg-hide-names",
  ]
    .filter(Boolean)
    .join(" ");
}
