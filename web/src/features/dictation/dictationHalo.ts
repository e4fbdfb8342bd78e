// The halo of the field a dictation goes into: its phase from the microphone and the busy tokens,
// the target's marking with its inline values saved and put back, the stop frame on its border
// with the halo's motion, the text mirror (pending or reworked words) and the active dictations.
// Styles go through the CSS object model: the page's policy forbids style attributes in markup.
import { isPerfToggleOn, loadCfg, onCfgOrThemeChange, openControlPanelTarget } from "$lib/tuning";
import { getMicLevel } from "./micSession";
import { amplitudeToHeight, waveSettings, WAVE_FLOOR_PX, WAVE_TOP_PX } from "./micWave";

export type HaloPhase = "idle" | "preparing" | "listening";

export const STOP_EDGE_LABEL = "Arrêter la dictée";
export const STOP_EDGE_HINT = "Cliquer sur le bord pour arrêter la dictée · Maj+clic : réglages du halo";

// ---- busy tokens and active dictations: sets whose listeners hear only when they turn empty or not ----

function flipSet<K>() {
  const keys = new Set<K>();
  const listeners = new Set<(any: boolean) => void>();
  return {
    set(key: K, on: boolean): void {
      const was = keys.size > 0;
      if (on) keys.add(key);
      else keys.delete(key);
      if (was !== keys.size > 0) for (const l of [...listeners]) l(keys.size > 0);
    },
    any: (): boolean => keys.size > 0,
    listen(l: (any: boolean) => void): () => void {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
}

const busy = flipSet<unknown>();
export const setBusy = (token: unknown, on: boolean): void => busy.set(token, on);
export const isHaloBusy = (): boolean => busy.any();
export const onHaloBusyChange = (l: (busy: boolean) => void): (() => void) => busy.listen(l);

const active = flipSet<string>();
export const setDictationActive = (key: string, on: boolean): void => active.set(key, on);
export const anyDictationActive = (): boolean => active.any();
export const onAnyDictationActiveChange = (l: (any: boolean) => void): (() => void) => active.listen(l);

export function haloPhase(micState: string, o: { finalizing?: boolean; ignoreArming?: boolean } = {}): HaloPhase {
  if (micState === "transcribing") return "listening";
  if (micState === "warming" || (micState === "arming" && !o.ignoreArming) || o.finalizing || busy.any()) return "preparing";
  return "idle";
}

// ---- motion ----

const num = (v: unknown, d: number) => (typeof v === "number" && Number.isFinite(v) ? v : d);
function motionSettings() {
  const cfg = loadCfg() as unknown as Record<string, unknown>;
  const mode = cfg.dictation_halo_mode === "respiration" || cfg.dictation_halo_mode === "fixe" ? cfg.dictation_halo_mode : "volume";
  return {
    mode: mode as "volume" | "respiration" | "fixe",
    base: num(cfg.dictation_halo_base_px, 2),
    volume: num(cfg.dictation_halo_volume_px, 10),
    breath: num(cfg.dictation_halo_breath_px, 2),
    period: Math.max(100, num(cfg.dictation_halo_breath_ms, 1800)),
    hover: num(cfg.dictation_halo_hover_px, 6),
    wave: waveSettings(cfg),
  };
}

/** The spread in px of one motion step. */
export function haloSpread(s: { mode: string; base: number; volume: number; breath: number; period: number; hover: number }, value: number, tMs: number, hovered: boolean): number {
  if (s.mode === "fixe") return Math.max(0, s.base + (hovered ? s.hover : 0));
  const breath = s.breath * (0.5 + 0.5 * Math.sin((2 * Math.PI * tMs) / s.period));
  const vol = s.mode === "volume" ? s.volume * Math.min(1, Math.max(0, value)) : 0;
  return Math.max(0, s.base + breath + vol + (hovered ? s.hover : 0));
}

interface Motion {
  hover(on: boolean): void;
  stop(): void;
}

function startHaloMotion(el: HTMLElement): Motion {
  const raf = globalThis.requestAnimationFrame?.bind(globalThis);
  const caf = globalThis.cancelAnimationFrame?.bind(globalThis);
  let s = motionSettings();
  let hovered = false;
  let value = 0;
  let last = 0;
  let frame = 0;
  let stopped = false;
  const write = (px: number) => el.style.setProperty("--dictation-halo-spread", px.toFixed(2) + "px");
  const off = () => el.style.removeProperty("--dictation-halo-spread");
  const tick = (t: number) => {
    frame = 0;
    if (stopped) return;
    const dt = last ? Math.min(100, t - last) : 33.3;
    if (!last || dt >= 1000 / 30 - 1) {
      last = t;
      const h = amplitudeToHeight(getMicLevel(), s.wave);
      const target = (h - WAVE_FLOOR_PX) / (WAVE_TOP_PX - WAVE_FLOOR_PX);
      const tau = target > value ? 100 : 190;
      value += (target - value) * (1 - Math.exp(-dt / tau));
      write(haloSpread(s, value, t, hovered));
    }
    schedule();
  };
  const schedule = () => {
    if (!stopped && !frame && raf && s.mode !== "fixe" && isPerfToggleOn("perf_dictation_halo_motion")) frame = raf(tick);
  };
  const refresh = () => {
    if (!isPerfToggleOn("perf_dictation_halo_motion")) {
      if (frame && caf) caf(frame);
      frame = 0;
      return off();
    }
    if (s.mode === "fixe") {
      if (frame && caf) caf(frame);
      frame = 0;
      write(haloSpread(s, 0, 0, hovered));
    } else schedule();
  };
  const offCfg = onCfgOrThemeChange(() =>
    queueMicrotask(() => {
      s = motionSettings();
      refresh();
    }),
  );
  refresh();
  return {
    hover(on) {
      hovered = on;
      if (s.mode === "fixe") refresh();
    },
    stop() {
      stopped = true;
      if (frame && caf) caf(frame);
      offCfg();
      off();
    },
  };
}

// ---- stop frame ----

function edgeThickness(): number {
  const raw = parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--dictation-halo-edge-px"));
  return Number.isFinite(raw) && raw > 0 ? raw : 10;
}

/** Places `layer` over `el`'s box, measured against the layer's positioning ancestor. */
function placeOver(layer: HTMLElement, el: HTMLElement): void {
  const parent = (layer.offsetParent as HTMLElement | null) ?? document.documentElement;
  const pr = parent.getBoundingClientRect();
  const r = el.getBoundingClientRect();
  const cs = getComputedStyle(parent);
  const left0 = r.left - pr.left - (parseFloat(cs.borderLeftWidth) || 0) + parent.scrollLeft;
  const top0 = r.top - pr.top - (parseFloat(cs.borderTopWidth) || 0) + parent.scrollTop;
  // Under a scaled ancestor the drawn size differs from the layout size: correct by their ratio.
  const ratio = el.offsetWidth > 0 && r.width > 0 ? el.offsetWidth / r.width : 1;
  layer.style.left = `${left0 * ratio}px`;
  layer.style.top = `${top0 * ratio}px`;
  layer.style.width = `${el.offsetWidth || r.width}px`;
  layer.style.height = `${el.offsetHeight || r.height}px`;
}

function follow(el: HTMLElement, place: () => void, gone: () => void): () => void {
  const onMove = () => (el.isConnected ? place() : gone());
  const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(onMove) : null;
  ro?.observe(el);
  window.addEventListener("resize", onMove);
  document.addEventListener("scroll", onMove, true);
  const mo = new MutationObserver(() => {
    if (!el.isConnected) gone();
  });
  mo.observe(document.body, { childList: true, subtree: true });
  return () => {
    ro?.disconnect();
    mo.disconnect();
    window.removeEventListener("resize", onMove);
    document.removeEventListener("scroll", onMove, true);
  };
}

export function drawStopFrame(el: HTMLElement, onStop: () => void, o: { onShiftClick?: () => void } = {}): () => void {
  if (!el.isConnected || !el.parentNode) return () => {};
  let motion: Motion | null = null;
  try {
    motion = startHaloMotion(el);
  } catch {
    motion = null;
  }
  const t = edgeThickness();
  const frame = document.createElement("div");
  frame.className = "dictation-stop-frame";
  Object.assign(frame.style, { position: "absolute", margin: "0", pointerEvents: "none", zIndex: "4" });
  for (const side of ["top", "right", "bottom", "left"] as const) {
    const edge = document.createElement("div");
    edge.className = "dictation-stop-edge";
    edge.dataset.edge = side;
    edge.setAttribute("role", "button");
    edge.setAttribute("aria-label", STOP_EDGE_LABEL);
    edge.title = STOP_EDGE_HINT;
    const st = edge.style;
    st.position = "absolute";
    st.pointerEvents = "auto";
    st.cursor = "pointer";
    const half = `${-t / 2}px`;
    const span = `calc(100% + ${t}px)`;
    if (side === "top" || side === "bottom") Object.assign(st, { left: half, width: span, height: `${t}px`, [side]: half });
    else Object.assign(st, { top: half, height: span, width: `${t}px`, [side]: half });
    edge.addEventListener("mousedown", (e) => e.preventDefault());
    edge.addEventListener("click", (e) => {
      e.preventDefault();
      if (e.shiftKey) o.onShiftClick?.();
      else onStop();
    });
    edge.addEventListener("mouseenter", () => motion?.hover(true));
    edge.addEventListener("mouseleave", () => motion?.hover(false));
    frame.append(edge);
  }
  el.after(frame);
  const place = () => placeOver(frame, el);
  place();
  let removed = false;
  const remove = () => {
    if (removed) return;
    removed = true;
    motion?.stop();
    unfollow();
    frame.remove();
  };
  const unfollow = follow(el, place, remove);
  return remove;
}

const openHaloSettings = () => openControlPanelTarget("dictation_halo_mode");

// ---- target ----

type Saved = Record<"border-color" | "box-shadow" | "outline", { value: string; priority: string }>;
const target: { el: HTMLElement | null; saved: Saved | null; frame: (() => void) | null } = { el: null, saved: null, frame: null };
const targetListeners = new Set<(el: HTMLElement | null) => void>();
const HALO_PROPS = ["border-color", "box-shadow", "outline"] as const;

function clearTarget(): void {
  const el = target.el;
  if (!el) return;
  target.frame?.();
  target.frame = null;
  el.classList.remove("dictation-target", "dictating", "dictation-preparing");
  for (const p of HALO_PROPS) {
    const s = target.saved?.[p];
    el.style.removeProperty(p);
    if (s && s.value) el.style.setProperty(p, s.value, s.priority);
  }
  target.el = null;
  target.saved = null;
}

export function setDictationTarget(el: HTMLElement | null, state: HaloPhase, onStop?: () => void, o: { onShiftClick?: () => void } = {}): void {
  const before = target.el;
  if (!el || state === "idle" || !el.isConnected) clearTarget();
  else {
    if (el !== target.el) {
      clearTarget();
      target.el = el;
      target.saved = Object.fromEntries(HALO_PROPS.map((p) => [p, { value: el.style.getPropertyValue(p), priority: el.style.getPropertyPriority(p) }])) as Saved;
    }
    el.classList.add("dictation-target");
    el.classList.toggle("dictating", state === "listening");
    el.classList.toggle("dictation-preparing", state === "preparing");
    el.style.setProperty("border-color", "var(--composer-halo-border)", "important");
    el.style.setProperty("box-shadow", "var(--composer-halo-shadow)", "important");
    el.style.setProperty("outline", "none", "important");
    if (state === "listening" && onStop) {
      if (!target.frame) target.frame = drawStopFrame(el, onStop, { onShiftClick: o.onShiftClick ?? openHaloSettings });
    } else {
      target.frame?.();
      target.frame = null;
    }
  }
  if (before !== target.el) for (const l of [...targetListeners]) l(target.el);
}
export const currentDictationTarget = (): HTMLElement | null => target.el;
export function onDictationTargetChange(l: (el: HTMLElement | null) => void): () => void {
  targetListeners.add(l);
  return () => targetListeners.delete(l);
}

/**
 * The composer's halo: classes in step with the phase (idle while another field is the target),
 * the stop edge while listening, `composer-focused` while the focus is inside.
 */
export function bindComposerHalo(el: HTMLElement, phase: () => HaloPhase, onStop: () => void): { update(): void; dispose(): void } {
  let frame: (() => void) | null = null;
  el.classList.add("ke-dictation-halo");
  const update = () => {
    const other = target.el !== null && target.el !== el && !el.contains(target.el);
    const p = other ? "idle" : phase();
    el.classList.toggle("dictating", p === "listening");
    el.classList.toggle("dictation-preparing", p === "preparing");
    if (p === "listening" && !frame) frame = drawStopFrame(el, onStop, { onShiftClick: openHaloSettings });
    else if (p !== "listening" && frame) {
      frame();
      frame = null;
    }
  };
  const focus = () => el.classList.toggle("composer-focused", el.contains(document.activeElement));
  el.addEventListener("focusin", focus);
  el.addEventListener("focusout", () => queueMicrotask(focus));
  const offBusy = onHaloBusyChange(update);
  const offTarget = onDictationTargetChange(update);
  update();
  return {
    update,
    dispose() {
      offBusy();
      offTarget();
      frame?.();
      frame = null;
      el.classList.remove("ke-dictation-halo", "dictating", "dictation-preparing", "composer-focused");
    },
  };
}

// ---- mirror ----

type Field = HTMLTextAreaElement | HTMLInputElement;
type ColourProp = "color" | "-webkit-text-fill-color" | "caret-color";
interface Mirror {
  kind: "highlight" | "provisional";
  field: Field;
  layer: HTMLElement;
  refText: string;
  saved: Record<ColourProp, { value: string; priority: string }>;
  off: () => void;
}
let mirror: Mirror | null = null;

const isTextField = (el: Element | null): el is Field =>
  !!el && (el.tagName === "TEXTAREA" || (el.tagName === "INPUT" && ["text", "search", "url", "email", "tel", ""].includes(((el as HTMLInputElement).getAttribute("type") ?? "").toLowerCase())));

interface Run {
  text: string;
  cls?: string;
}

export function removeDictationMirror(field?: Element): void {
  if (!mirror || (field && mirror.field !== field)) return;
  const m = mirror;
  mirror = null;
  m.off();
  m.layer.remove();
  m.field.classList.remove("dictation-mirrored");
  for (const p of ["color", "-webkit-text-fill-color", "caret-color"] as const) {
    const s = m.saved[p];
    m.field.style.removeProperty(p);
    if (s.value) m.field.style.setProperty(p, s.value, s.priority);
  }
}
export function removeDictationMirrorIfProvisional(field?: Element): void {
  if (mirror?.kind === "provisional") removeDictationMirror(field);
}
export function removeDictationMirrorIfChanged(field?: Element): void {
  if (mirror && (!field || mirror.field === field) && mirror.field.value !== mirror.refText) removeDictationMirror();
}
export const currentDictationMirror = (): { kind: string; field: Element } | null => (mirror ? { kind: mirror.kind, field: mirror.field } : null);

const COPIED = [
  "fontFamily", "fontSize", "fontWeight", "fontStyle", "fontVariant", "fontStretch", "fontFeatureSettings", "fontKerning",
  "letterSpacing", "wordSpacing", "textTransform", "textIndent", "textAlign", "tabSize", "direction", "wordBreak", "overflowWrap",
  "paddingTop", "paddingLeft", "paddingBottom",
  "borderTopWidth", "borderRightWidth", "borderBottomWidth", "borderLeftWidth",
  "borderTopLeftRadius", "borderTopRightRadius", "borderBottomRightRadius", "borderBottomLeftRadius",
] as const;

function paint(kind: Mirror["kind"], field: Field, runs: Run[], refText: string): void {
  const layer = document.createElement("div");
  layer.className = "dictation-target-mirror";
  layer.setAttribute("aria-hidden", "true");
  const cs = getComputedStyle(field);
  const st = layer.style as unknown as Record<string, string>;
  for (const p of COPIED) st[p] = (cs as unknown as Record<string, string>)[p] ?? "";
  Object.assign(layer.style, {
    position: "absolute",
    boxSizing: "border-box",
    borderStyle: "solid",
    borderColor: "transparent",
    background: "transparent",
    pointerEvents: "none",
    overflow: "hidden",
    color: cs.color,
    whiteSpace: field.tagName === "INPUT" ? "pre" : "pre-wrap",
  });
  const scrollBar = field.offsetWidth - field.clientWidth - (parseFloat(cs.borderLeftWidth) || 0) - (parseFloat(cs.borderRightWidth) || 0);
  layer.style.paddingRight = `${(parseFloat(cs.paddingRight) || 0) + Math.max(0, scrollBar)}px`;
  layer.style.lineHeight =
    field.tagName === "INPUT" ? `${Math.max(0, field.clientHeight - (parseFloat(cs.paddingTop) || 0) - (parseFloat(cs.paddingBottom) || 0))}px` : cs.lineHeight;
  for (const r of runs) {
    const span = document.createElement("span");
    span.textContent = r.text;
    if (r.cls) span.className = r.cls;
    layer.append(span);
  }
  field.after(layer);
  const saved = Object.fromEntries(
    (["color", "-webkit-text-fill-color", "caret-color"] as const).map((p) => [p, { value: field.style.getPropertyValue(p), priority: field.style.getPropertyPriority(p) }]),
  ) as Mirror["saved"];
  const visible = cs.color;
  field.classList.add("dictation-mirrored");
  field.style.setProperty("color", "transparent", "important");
  field.style.setProperty("-webkit-text-fill-color", "transparent", "important");
  field.style.setProperty("caret-color", visible, "important");
  const align = () => {
    placeOver(layer, field);
    layer.scrollTop = field.scrollTop;
    layer.scrollLeft = field.scrollLeft;
  };
  align();
  const onInput = () => removeDictationMirrorIfChanged(field);
  field.addEventListener("input", onInput);
  field.addEventListener("scroll", align);
  const unfollow = follow(field, align, () => removeDictationMirror(field));
  mirror = {
    kind,
    field,
    layer,
    refText,
    saved,
    off: () => {
      field.removeEventListener("input", onInput);
      field.removeEventListener("scroll", align);
      unfollow();
    },
  };
}

/** Paints the reworked words of `text` over the field, when the field still holds that text. */
export function paintDictationHighlight(field: Element | null, ranges: ReadonlyArray<{ start: number; end: number }>, text: string): void {
  removeDictationMirror();
  if (!isTextField(field) || !field.isConnected || !field.parentNode || field.value !== text) return;
  const sorted = [...ranges].map((r) => ({ start: Math.max(0, Math.min(r.start, text.length)), end: Math.max(0, Math.min(r.end, text.length)) })).sort((a, b) => a.start - b.start);
  const runs: Run[] = [];
  let at = 0;
  let any = false;
  for (const r of sorted) {
    const start = Math.max(r.start, at);
    if (r.end <= start) continue;
    if (start > at) runs.push({ text: text.slice(at, start) });
    runs.push({ text: text.slice(start, r.end), cls: "dictation-reworked" });
    any = true;
    at = r.end;
  }
  if (!any) return;
  if (at < text.length) runs.push({ text: text.slice(at) });
  paint("highlight", field, runs, text);
}

/** Paints the still provisional part of the field's text faded. */
export function paintDictationProvisional(field: Element | null, start: number, end: number): void {
  removeDictationMirror();
  if (!isTextField(field) || !field.isConnected || !field.parentNode) return;
  const v = field.value;
  const s = Math.max(0, Math.min(start, v.length));
  const e = Math.max(s, Math.min(end, v.length));
  if (e === s) return;
  const runs: Run[] = [{ text: v.slice(0, s) }, { text: v.slice(s, e), cls: "dictation-pending" }, { text: v.slice(e) }].filter((r) => r.text !== "");
  paint("provisional", field, runs, v);
}
