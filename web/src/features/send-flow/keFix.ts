// The "/ke-fix" argument rule, light enough for the pages that only read a command.

/** The bug's id8 of a "/ke-fix": the first argument that is not an option, exactly eight hex digits. */
export function keFixId8(args: string): string | null {
  const first = args.split(/\s+/).find((word) => word && !word.startsWith("-"));
  return first && /^[0-9a-f]{8}$/i.test(first) ? first : null;
}
