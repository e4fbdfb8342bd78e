// The dispatcher's own refusals, which executors raise as well, and the text of a call that ran out
// of time.
/** Raised by the dispatcher or an executor; the loop's wrapper turns it into a failure result. */
export class ToolDispatchRefusal extends Error {
  override name = "ToolDispatchRefusal";
}

export const timeLimitText = (tool: string, seconds: number): string =>
  `Outil interrompu — « ${tool} » n'a rien rendu après ${seconds} s sans progression observable. Le tour reprend sans ce résultat : relance l'outil si son résultat reste nécessaire, sinon poursuis.`;
