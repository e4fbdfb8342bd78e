// Mail header decoding against Python's email package, on the same raw header values.
import { describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { decodeHeader } from "./index";

const CASES: Array<[string, string]> = [
  ["a UTF-8 character split across two B words", "=?utf-8?B?Q2Fmww==?= =?utf-8?B?qQ==?="],
  ["a UTF-8 character split across two Q words", "=?UTF-8?Q?Caf=C3?=\r\n =?UTF-8?Q?=A9_cr=C3=A8me?="],
  ["two whole words joined without their blank", "=?utf-8?B?w6l0w6k=?= =?utf-8?B?IGRlcm5pZXI=?="],
  ["words of two charsets side by side", "=?iso-8859-1?Q?caf=E9?= =?utf-8?Q?_cr=C3=A8me?="],
  ["plain text between words keeps its blanks", "=?utf-8?Q?R=C3=A9union?= de =?utf-8?Q?l=27=C3=A9t=C3=A9?="],
  ["an encoded word after plain text", "Re: =?utf-8?B?RmFjdHVyZSBuwrAgMTI=?="],
  ["plain text alone", "Bonjour tout le monde"],
];

function pythonDecoded(values: string[]): string[] {
  const script = `import json, sys
from email.header import decode_header, make_header
print(json.dumps([str(make_header(decode_header(v))) for v in json.loads(sys.argv[1])]))`;
  return JSON.parse(execFileSync("python3", ["-c", script, JSON.stringify(values)]).toString("utf8")) as string[];
}

describe("encoded words decoded as Python's email package decodes them", () => {
  const unfolded = CASES.map(([, raw]) => raw.replace(/\r\n(?=[ \t])/g, ""));
  const reference = pythonDecoded(unfolded);

  it.each(CASES.map(([label], i) => [label, unfolded[i]!, reference[i]!]))("%s", (_label, raw, expected) => {
    expect(decodeHeader(raw)).toBe(expected);
  });
});
