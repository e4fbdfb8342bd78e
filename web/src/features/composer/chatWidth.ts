// The chat column's width handles: a drag sets the width live (on the tab's view alone when the
// scoped resize is on), and the drop writes it to the tuning; a double press gives the default.
import { loadCfg, REGISTRY_BY_KEY, setCfgValue } from "$lib/tuning";
import { dragChatWidth } from "./composerView";

type Cfg = ReturnType<typeof loadCfg>;
const DEFAULT_WIDTH = 710;

export function startChatWidthDrag(side: "left" | "right", event: PointerEvent, cfg: Cfg, commit: (cfg: Cfg) => void): void {
  const entry = REGISTRY_BY_KEY.get("chat_max_w");
  const startX = event.clientX;
  const start = typeof cfg.chat_max_w === "number" ? cfg.chat_max_w : DEFAULT_WIDTH;
  const inset = parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--chat-edge-inset")) || 0;
  const limits = { min: (entry?.min as number) ?? 480, max: (entry?.max as number) ?? 1400, windowWidth: window.innerWidth, edgeInset: inset };
  const scoped = cfg.perf_resize_scoped !== 0;
  const container = (event.currentTarget as HTMLElement).closest<HTMLElement>(".chat-view") ?? document.documentElement;
  let width = start;
  const move = (e: PointerEvent) => {
    width = dragChatWidth(side, start, e.clientX - startX, limits);
    (scoped ? container : document.documentElement).style.setProperty("--chat-max-w", `${width}px`);
  };
  const up = () => {
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", up);
    if (scoped) container.style.removeProperty("--chat-max-w");
    commit(setCfgValue(loadCfg(), "chat_max_w", width));
  };
  window.addEventListener("pointermove", move);
  window.addEventListener("pointerup", up);
}

export function resetChatWidth(): Cfg {
  const entry = REGISTRY_BY_KEY.get("chat_max_w");
  return setCfgValue(loadCfg(), "chat_max_w", (entry?.default as number) ?? DEFAULT_WIDTH);
}
