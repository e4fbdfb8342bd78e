// The context cards beside rounds and dictated messages: the context badge, the token summary of
// the rail with its pinnable detail card, the dictation cards, and their figures.
export { default as ContextBadge } from "./ContextBadge.svelte";
export { default as TokenSummary } from "./TokenSummary.svelte";
export { PopoverController } from "./popover.svelte";
export { expand, collapse, registerSummary, createHoverExpansion, refreshClones, resetRailExpansionForTests, EXPAND_DELAY_MS, EXPANDED_CLASS } from "./railExpansion";
export {
  contextLevel,
  alertSettings,
  badgeClasses,
  badgeLabel,
  cacheSucceedStyle,
  contextDeltaStyle,
  formatDurationCompact,
  formatCachePct,
  summaryLines,
  showsGrowth,
  dictationRate,
  laneRate,
  laneTimingKind,
  growthAttribution,
  detailCardPosition,
  DEFAULT_CONTEXT_LIMIT,
  type ContextLevel,
  type AlertMode,
  type AlertSettings,
  type SummaryLine,
  type DictationSummary,
  type DictationLane,
  type GrowthAttribution,
} from "./metrics";
