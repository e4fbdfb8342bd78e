// The last lines of a running shell command's output, from its background-job status.
export const TAIL_LINES = 8;

export function tailOf(status: { stdout?: unknown; stderr?: unknown } | null | undefined): string {
  const out = typeof status?.stdout === "string" ? status.stdout : "";
  const err = typeof status?.stderr === "string" ? status.stderr : "";
  const text = out && err ? `${out.replace(/\n$/, "")}\n${err}` : out || err;
  return text.replace(/\n+$/, "").split("\n").slice(-TAIL_LINES).join("\n");
}
