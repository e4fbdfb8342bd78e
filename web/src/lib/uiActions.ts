// Named UI automation actions: a handler takes an argument record and returns a result record or
// throws. The page automation bridge runs them; features only register.
export type UiActionHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

const actions = new Map<string, UiActionHandler>();

export function registerUiAction(name: string, handler: UiActionHandler): void {
  actions.set(name, handler);
}

export async function runUiAction(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const handler = actions.get(name);
  if (!handler) throw new Error(`action inconnue : ${name}`);
  return handler(args);
}

/** The required string argument `key`. */
export function requiredStringArg(args: Record<string, unknown>, key: string): string {
  const value = args[key];
  if (typeof value !== "string" || value === "") throw new Error(`argument manquant : ${key}`);
  return value;
}
