// Named steps with their time, handed back to the send flow for its slow-turn diagnostics.
export interface DetailMark {
  step: string;
  at: number;
  label?: string;
  count?: number;
}

export function pushMark(marks: DetailMark[] | undefined, step: string, extra: Omit<DetailMark, "step" | "at"> = {}): void {
  marks?.push({ step, at: Date.now(), ...extra });
}
