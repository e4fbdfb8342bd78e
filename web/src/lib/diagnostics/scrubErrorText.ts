// An error message made fit to be shown or kept: secrets redacted, absolute paths scrubbed, and
// a given key removed wherever it appears.
import { redactText } from "./redact.ts";
import { scrubPath } from "./scrubPath.ts";

const ABSOLUTE_PATH = /(?:[A-Za-z]:\\|\/)(?:[^\s"'`:;,()<>]+[\\/])+[^\s"'`:;,()<>]*/g;

export function scrubErrorText(message: string, secrets: ReadonlyArray<string | null | undefined> = []): string {
  let out = String(message ?? "");
  for (const s of secrets) if (s && s.length >= 4) out = out.split(s).join("[redacted:secret]");
  out = redactText(out);
  return out.replace(ABSOLUTE_PATH, (p) => (/^[a-z]+:\/\//i.test(p) ? p : scrubPath(p)));
}
