export type TuningUnit = "px" | "%" | "em" | "rem" | "ms" | "dB" | "dBFS" | "color" | "font" | "text" | "";
export type TuningValue = number | string;

export interface TuningEntry {
  key: string;
  cssVar: string;
  unit: TuningUnit;
  default: TuningValue;
  min?: number;
  max?: number;
  step?: number;
  options?: readonly string[];
  label: string;
  group: string;
  subgroup?: string;
  info?: string;
  infoLive?: () => string;
  hidden?: boolean;
  persistColor?: boolean;
}

export type TuningConfig = Record<string, TuningValue>;
