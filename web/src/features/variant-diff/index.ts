// Comparing variants of one task: their steps, and the entries of each step aligned into rows.
export type { DiffRole, DiffEntry, DiffSource, DiffCell, DiffRow, CellKind, StepSegment } from "./types";
export {
  stepOfResult,
  segmentEntries,
  mergeStepKeys,
  segmentTitle,
  commandSignature,
  alignmentSignature,
  alignSequences,
  alignedSegments,
  entryKey,
  type EntrySegment,
  type EntryKey,
} from "./steps";
export {
  formatNumber,
  splitNumber,
  formatDuration,
  formatCost,
  formatChars,
  segmentStats,
  comparisonStats,
  fingerprint,
  type ColumnStats,
  type Figure,
  type Prominence,
} from "./figures";
export {
  GAP_REGISTRY,
  buildRegistryEngine,
  normalizeLines,
  normalizeGlobally,
  scopeMatches,
  type GapRegistry,
  type RegistryEntry,
  type RegistryEngine,
  type RegistryScope,
  type NormRule,
  type GapStatus,
} from "./registry";
