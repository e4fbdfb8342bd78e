// The figure columns' width settings: a Shift+click on a tokens or durations cell opens its own.
import { shiftClickOpensSetting } from "$lib/ui/numericSettingOpen";

export type MetricKind = "tokens" | "duration";

export const METRIC_WIDTH_KEYS: Record<MetricKind, string> = { tokens: "tool_metric_tokens_em", duration: "tool_metric_duration_em" };

export const metricCellClick = (kind: MetricKind, event: MouseEvent): boolean => shiftClickOpensSetting(METRIC_WIDTH_KEYS[kind], event);
