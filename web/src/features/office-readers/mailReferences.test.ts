// Mail header decoding against Python's email package, on the same raw header values.
import { describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { decodeHeader, readEml } from "./index";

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

describe("an invitation mail made by Python's email package reads as that package reads it", () => {
  const ICS = [
    "BEGIN:VCALENDAR",
    "METHOD:REQUEST",
    "PRODID:-//Test//FR",
    "VERSION:2.0",
    "BEGIN:VEVENT",
    "UID:42@example.org",
    "DTSTART:20260315T090000Z",
    "DTEND:20260315T100000Z",
    "SUMMARY:Revue du budget été",
    "LOCATION:Salle 3\\, bâtiment B",
    "ORGANIZER;CN=Ana:mailto:ana@example.org",
    "DESCRIPTION:Ordre du jour :\\nchiffres du trimestre",
    "END:VEVENT",
    "END:VCALENDAR",
    "",
  ].join("\r\n");

  /** The message Python writes, and what its parser finds in it: the text body and the calendar's text. */
  function pythonMail(withText: boolean): { raw: Uint8Array; body: string | null; calendar: string } {
    const script = `import json, sys
from email.message import EmailMessage
from email import policy, message_from_bytes
ics, with_text = sys.argv[1], sys.argv[2] == "1"
m = EmailMessage()
m["From"] = "Ana <ana@example.org>"; m["To"] = "bob@example.org"; m["Subject"] = "Invitation : revue"
if with_text:
    m.set_content("Bonjour, voici l'invitation.")
    m.add_alternative(ics, subtype="calendar", params={"method": "REQUEST"})
else:
    m.set_content(ics, subtype="calendar", params={"method": "REQUEST"})
raw = m.as_bytes()
back = message_from_bytes(raw, policy=policy.default)
body = back.get_body(preferencelist=("plain", "html"))
cal = [p for p in back.walk() if p.get_content_type() == "text/calendar"][0]
print(json.dumps({"raw": raw.decode("latin-1"), "body": body.get_content() if body else None, "calendar": cal.get_content()}))`;
    const out = JSON.parse(execFileSync("python3", ["-c", script, ICS, withText ? "1" : "0"]).toString("utf8")) as { raw: string; body: string | null; calendar: string };
    return { raw: Uint8Array.from(out.raw, (c) => c.charCodeAt(0)), body: out.body, calendar: out.calendar };
  }

  it("a calendar-only message shows its event, never an empty body, and lists the calendar as Python decodes it", async () => {
    const mail = pythonMail(false);
    expect(mail.body).toBeNull();
    let listed: Uint8Array | null = null;
    const doc = await readEml(mail.raw, (file) => {
      if (file.type === "text/calendar") listed = file.bytes;
      return null;
    });
    expect(doc.markdown).not.toContain("_(corps vide)_");
    const message = doc.markdown.slice(doc.markdown.indexOf("## Message"), doc.markdown.indexOf("## Pièces jointes"));
    expect(message).toContain("Invitation d'agenda seule");
    expect(message).toContain("- **Objet** : Revue du budget été");
    expect(message).toContain("- **Début** : 2026-03-15 09:00 UTC");
    expect(message).toContain("- **Lieu** : Salle 3, bâtiment B");
    expect(message).toContain("- **Organisateur** : ana@example.org");
    expect(message).toContain("Ordre du jour :\nchiffres du trimestre");
    expect(new TextDecoder().decode(listed!)).toBe(mail.calendar);
    expect(doc.markdown).toContain("| 1 | invitation_1.ics | text/calendar |");
  });

  it("a message with a text body and the calendar beside it keeps that body (the twin)", async () => {
    const mail = pythonMail(true);
    const doc = await readEml(mail.raw, () => null);
    const message = doc.markdown.slice(doc.markdown.indexOf("## Message"), doc.markdown.indexOf("## Pièces jointes"));
    expect(message.trim()).toBe(`## Message\n\n${mail.body!.trim()}`);
  });
});
