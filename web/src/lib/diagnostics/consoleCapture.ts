// Feeds the console breadcrumbs: every console warning and error is also recorded as texts.
import { recordConsoleCrumb } from "./breadcrumbs.ts";

function asText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return `${value.name}: ${value.message}`;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

let installed = false;

export function installConsoleCapture(target: Console = console): void {
  if (installed) return;
  installed = true;
  for (const level of ["warn", "error"] as const) {
    const original = target[level].bind(target);
    target[level] = (...args: unknown[]) => {
      try {
        recordConsoleCrumb(level, args.map(asText));
      } catch {
        /* capture never breaks logging */
      }
      original(...args);
    };
  }
}
