// Small building blocks shared by the shell's panels: the Escape stack, the resize handle and icons.
export {
  registerEscapeLayer,
  escapeLayer,
  installEscapeLayers,
  handleEscapeKey,
  markEscapeHandled,
  isEscapeHandled,
  modalOwnsEscape,
  escapeStopsChat,
  escapeAnswersChoice,
  escapeStopsDictation,
  isShown,
  resetEscapeLayersForTests,
  type EscapeHandler,
} from "./escapeLayers";
export { resizablePanel, storedPanelWidth, type ResizableOptions } from "./resizablePanel";
export { GLYPH_PATHS, glyphA11y, type GlyphName } from "./glyphs";
export { default as ShowMore } from "./ShowMore.svelte";
export { default as UiGlyph } from "./UiGlyph.svelte";
export { default as QuestStepIcon, type QuestStepStatus } from "./QuestStepIcon.svelte";
export { lazyPart, lazyPartError, loadPart, type LazyPart, type AnyComponent } from "./lazyPart";
export { default as LazyView } from "./LazyView.svelte";
export { afterNextFrame, afterNextFrameOr, afterSecondFrame, nextTask } from "./frame";
export { nextSlice, moreText, runInSlices, runWhole, SLICE_BUDGET_MS } from "./slices";
export { holdSecondaryParts, secondaryPartsShown, withSecondaryParts } from "./firstView.svelte";
