// Named UI automation actions: a handler takes an argument record and returns a result record or
// throws. Features only register; developer tooling runs them through `installUiActionRunner`.
import { onFlavor } from "./flavor";

export type UiActionHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

const actions = new Map<string, UiActionHandler>();

export function registerUiAction(name: string, handler: UiActionHandler): void {
  actions.set(name, handler);
}

/** An action of the developer flavour only: present while the served flavour is "developer". */
export function registerDeveloperUiAction(name: string, handler: UiActionHandler): () => void {
  return onFlavor((flavor) => {
    if (flavor === "developer") actions.set(name, handler);
    else if (actions.get(name) === handler) actions.delete(name);
  });
}

declare global {
  var zentrovaUiAction: ((name: string, args?: Record<string, unknown>) => Promise<unknown>) | undefined;
}

/** This build has no automation bridge: in the developer flavour the actions are run from the web
 * inspector's console (and the browser tests) as `zentrovaUiAction(name, args)`. */
export function installUiActionRunner(): () => void {
  return onFlavor((flavor) => {
    if (flavor === "developer") globalThis.zentrovaUiAction = runUiAction;
    else if (globalThis.zentrovaUiAction === runUiAction) globalThis.zentrovaUiAction = undefined;
  });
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
