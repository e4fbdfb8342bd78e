// The shell's core page API: one call of a back-end or shell-service command.
// Page modules importing this file get the command bridge instead (see vite.config.ts);
// only the shell's own modules reach this file directly.
import { transport, RAW_BODY_COMMAND, type IpcArgs } from "./transport";

export interface InvokeOptions {
  headers?: Record<string, string>;
  /** Top-level integers of the answer to keep exact, as decimal digits, beyond 2^53. */
  exactIntegers?: readonly string[];
}

/** Resolves with the command's JSON result; rejects with its error value (mostly a text). */
export async function invoke<T = unknown>(
  cmd: string,
  args?: Record<string, unknown> | Uint8Array | null,
  options?: InvokeOptions,
): Promise<T> {
  let body: IpcArgs = args ?? {};
  if (cmd === RAW_BODY_COMMAND && Array.isArray(body)) body = Uint8Array.from(body as number[]);
  return (await transport().post(cmd, body, options?.exactIntegers)) as T;
}

export function isShellAvailable(): boolean {
  try {
    transport();
    return true;
  } catch {
    return false;
  }
}
