// The length of the text JSON.stringify would write for a value, counted without writing it: a
// conversation of many megabytes is measured by one walk, not by a copy of itself.

// Characters JSON writes as a two-character escape, in runs between them; and those it writes as
// \uXXXX (other control characters, a surrogate without its pair).
const PLAIN_RUNS = /[^"\\\b\f\n\r\t]+/g;
const RARE = /[\u0000-\u0007\u000b\u000e-\u001f]|[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;

/** The JSON text's length of a string, its quotes included. */
function quotedLength(s: string): number {
  if (!RARE.test(s)) return s.length + 2 + s.replace(PLAIN_RUNS, "").length;
  let n = s.length + 2;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c === 0x22 || c === 0x5c || c === 0x08 || c === 0x09 || c === 0x0a || c === 0x0c || c === 0x0d) n += 1;
    else if (c < 0x20) n += 5;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length && (s.charCodeAt(i + 1) & 0xfc00) === 0xdc00) i++;
    else if (c >= 0xd800 && c <= 0xdfff) n += 5;
  }
  return n;
}

/**
 * The length of `JSON.stringify(value)` for plain data (records, lists, texts, numbers, flags);
 * undefined where JSON.stringify writes nothing. Throws where it would (a cycle, a big integer).
 * With `escapes` false a text counts its characters and quotes only: a bound for a budget, which
 * reads no text through.
 */
export function jsonLength(value: unknown, escapes = true): number | undefined {
  return lengthOf(value, new Set(), escapes ? quotedLength : (s) => s.length + 2);
}

function lengthOf(value: unknown, open: Set<object>, quoted: (s: string) => number): number | undefined {
  switch (typeof value) {
    case "string":
      return quoted(value);
    case "number":
      return Number.isFinite(value) ? String(value).length : 4;
    case "boolean":
      return value ? 4 : 5;
    case "bigint":
      throw new TypeError("BigInt value can't be serialized in JSON");
    case "object":
      break;
    default:
      return undefined;
  }
  if (value === null) return 4;
  // Asked with `in` first: a reactive record answers that without taking note of the key.
  if ("toJSON" in value && typeof (value as { toJSON?: unknown }).toJSON === "function") return lengthOf((value as { toJSON: () => unknown }).toJSON(), open, quoted);
  if (open.has(value)) throw new TypeError("cyclic structure");
  open.add(value);
  let n = 2;
  if (Array.isArray(value)) {
    for (let i = 0; i < value.length; i++) n += (lengthOf(value[i], open, quoted) ?? 4) + (i > 0 ? 1 : 0);
  } else {
    let first = true;
    for (const key of Object.keys(value)) {
      const v = lengthOf((value as Record<string, unknown>)[key], open, quoted);
      if (v === undefined) continue;
      n += quoted(key) + 1 + v + (first ? 0 : 1);
      first = false;
    }
  }
  open.delete(value);
  return n;
}
