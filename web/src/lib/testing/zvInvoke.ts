// The real back end for page tests: each call is one `zv-invoke` run on a temporary home.
import { execFileSync } from "node:child_process";
import { join, resolve } from "node:path";

export const ZV_INVOKE = resolve(process.env.ZV_BIN_DIR ?? resolve(import.meta.dirname, "../../../../build/bin"), "zv-invoke");

/**
 * Runs the command `name` with `args` for `home` (its data under `dataHome`) and answers its
 * result. A refusal ("ERR …") is thrown as the back end sends it: parsed when it is a JSON object.
 */
export function invokeBackEnd(name: string, args: unknown, home: string, dataHome = join(home, ".local/share")): unknown {
  let out: string;
  try {
    out = execFileSync(ZV_INVOKE, [name, JSON.stringify(args)], {
      env: { PATH: process.env.PATH ?? "", HOME: home, XDG_DATA_HOME: dataHome },
      encoding: "utf8",
      maxBuffer: 64 * 1024 * 1024,
    }).trim();
  } catch (err) {
    // A refused command exits with 1 and prints its error after "ERR ".
    out = String((err as { stdout?: string }).stdout ?? err).trim();
  }
  if (out.startsWith("ERR ")) {
    const text = out.slice(4);
    throw text.startsWith("{") ? JSON.parse(text) : text;
  }
  return JSON.parse(out);
}
