// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  bindComposerHalo,
  currentDictationMirror,
  currentDictationTarget,
  haloPhase,
  haloSpread,
  paintDictationHighlight,
  paintDictationProvisional,
  removeDictationMirror,
  setBusy,
  setDictationActive,
  anyDictationActive,
  onAnyDictationActiveChange,
  setDictationTarget,
  STOP_EDGE_LABEL,
} from "./dictationHalo";

const field = (value = "") => {
  const el = document.createElement("textarea");
  el.value = value;
  document.body.append(el);
  return el;
};

afterEach(() => {
  setDictationTarget(null, "idle");
  removeDictationMirror();
  document.body.innerHTML = "";
});

describe("the halo phase", () => {
  it.each([
    ["transcribing", {}, "listening"],
    ["warming", {}, "preparing"],
    ["arming", {}, "preparing"],
    ["arming", { ignoreArming: true }, "idle"],
    ["warm", { finalizing: true }, "preparing"],
    ["warm", {}, "idle"],
  ])("%s %j is %s", (mic, o, phase) => expect(haloPhase(mic, o)).toBe(phase));

  it("stays blue while a finalizing pipeline holds a busy token", () => {
    const token = {};
    setBusy(token, true);
    expect(haloPhase("warm")).toBe("preparing");
    setBusy(token, false);
    expect(haloPhase("warm")).toBe("idle");
  });

  it.each([
    ["fixe", 0.9, false, 2],
    ["fixe", 0.9, true, 8],
    ["volume", 1, false, 2 + 1 + 10],
    ["respiration", 1, false, 2 + 1],
  ])("the spread in mode %s", (mode, value, hovered, px) => {
    expect(haloSpread({ mode, base: 2, volume: 10, breath: 2, period: 1800, hover: 6 }, value, 0, hovered)).toBeCloseTo(px);
  });
});

describe("the target", () => {
  it("saves and puts back the inline values, and changes classes alone on a second state", () => {
    const el = field();
    el.style.setProperty("border-color", "red");
    setDictationTarget(el, "preparing");
    expect(el.classList.contains("dictation-preparing")).toBe(true);
    expect(el.style.getPropertyPriority("border-color")).toBe("important");
    setDictationTarget(el, "listening", () => {});
    expect([el.classList.contains("dictating"), el.classList.contains("dictation-preparing")]).toEqual([true, false]);
    expect(document.querySelectorAll(".dictation-stop-edge")).toHaveLength(4);
    setDictationTarget(el, "idle");
    expect(el.style.getPropertyValue("border-color")).toBe("red");
    expect(el.style.getPropertyValue("box-shadow")).toBe("");
    expect(el.classList.contains("dictation-target")).toBe(false);
    expect(document.querySelectorAll(".dictation-stop-edge")).toHaveLength(0);
  });

  it("clears the target when asked for a field that left the document", () => {
    const a = field();
    setDictationTarget(a, "preparing");
    const b = document.createElement("textarea");
    setDictationTarget(b, "preparing");
    expect(currentDictationTarget()).toBe(null);
    expect(a.classList.contains("dictation-target")).toBe(false);
  });

  it("stops on a click of the edge and opens the halo settings on Shift-click", () => {
    const el = field();
    const stop = vi.fn();
    const settings = vi.fn();
    setDictationTarget(el, "listening", stop, { onShiftClick: settings });
    const edge = document.querySelector<HTMLElement>(".dictation-stop-edge")!;
    expect(edge.getAttribute("aria-label")).toBe(STOP_EDGE_LABEL);
    edge.dispatchEvent(new MouseEvent("click", { bubbles: true, shiftKey: true }));
    expect([stop.mock.calls.length, settings.mock.calls.length]).toEqual([0, 1]);
    edge.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    expect(stop).toHaveBeenCalledTimes(1);
  });

  it("idles the composer's halo while another field is the target", () => {
    const composer = field();
    const other = field();
    const binding = bindComposerHalo(composer, () => "listening", () => {});
    expect(composer.classList.contains("dictating")).toBe(true);
    setDictationTarget(other, "listening", () => {});
    expect(composer.classList.contains("dictating")).toBe(false);
    binding.dispose();
    expect(composer.classList.contains("ke-dictation-halo")).toBe(false);
  });
});

describe("the mirror", () => {
  it("paints the reworked words and goes away when the text changes", () => {
    const el = field("bonjour à tous");
    el.style.setProperty("color", "blue");
    paintDictationHighlight(el, [{ start: 8, end: 14 }, { start: 10, end: 12 }], "bonjour à tous");
    const spans = [...document.querySelectorAll(".dictation-target-mirror span")].map((s) => [s.textContent, s.className]);
    expect(spans).toEqual([["bonjour ", ""], ["à tous", "dictation-reworked"]]);
    expect(el.classList.contains("dictation-mirrored")).toBe(true);
    expect(el.value).toBe("bonjour à tous");
    el.value = "bonjour à tous!";
    el.dispatchEvent(new Event("input"));
    expect(currentDictationMirror()).toBe(null);
    expect(document.querySelector(".dictation-target-mirror")).toBe(null);
    expect(el.style.getPropertyValue("color")).toBe("blue");
  });

  it.each([
    ["a text that no longer matches", () => paintDictationHighlight(field("abc"), [{ start: 0, end: 1 }], "abd")],
    ["an empty provisional range", () => paintDictationProvisional(field("abc"), 2, 2)],
  ])("draws nothing for %s", (_n, paint) => {
    paint();
    expect(document.querySelector(".dictation-target-mirror")).toBe(null);
  });

  it("clips a provisional range to the value", () => {
    paintDictationProvisional(field("salut"), 2, 99);
    expect([...document.querySelectorAll(".dictation-target-mirror span")].map((s) => s.textContent)).toEqual(["sa", "lut"]);
    expect(document.querySelector(".dictation-pending")!.textContent).toBe("lut");
  });
});

describe("active dictations", () => {
  it("tells listeners only when the flag flips", () => {
    const seen: boolean[] = [];
    const off = onAnyDictationActiveChange((on) => seen.push(on));
    setDictationActive("a", true);
    setDictationActive("b", true);
    setDictationActive("a", false);
    setDictationActive("b", false);
    off();
    expect(seen).toEqual([true, false]);
    expect(anyDictationActive()).toBe(false);
  });
});
