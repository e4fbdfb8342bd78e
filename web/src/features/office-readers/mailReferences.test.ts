// Mail header decoding against Python's email package, on the same raw header values.
import { describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { tempDir } from "$lib/testing/tempDir";
import { decodeHeader, readEml } from "./index";
import type { DocumentText } from "./documentText";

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

describe("signed, encrypted and mailbox files made by OpenSSL and Python read as those read them", () => {
  const dir = tempDir("zv-smime-");
  const sh = (cmd: string) => execFileSync("sh", ["-c", cmd], { cwd: dir, stdio: ["ignore", "pipe", "ignore"] });
  const read = (name: string) => new Uint8Array(readFileSync(join(dir, name)));
  const message = (doc: DocumentText) => doc.markdown.slice(doc.markdown.indexOf("## Message"), doc.markdown.indexOf("## Pièces jointes") + 1 || undefined);
  sh(`openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 -subj /CN=ana@example.org 2>/dev/null`);
  writeFileSync(join(dir, "body.txt"), "Content-Type: text/plain; charset=utf-8\r\n\r\nLe budget de l'été est validé.\r\n");
  const HEAD = `-from ana@example.org -to bob@example.org -subject "Budget"`;

  it("an opaque signature (-nodetach) gives the text OpenSSL finds inside it", async () => {
    sh(`openssl smime -sign -nodetach -in body.txt -signer cert.pem -inkey key.pem ${HEAD} -out opaque.eml`);
    const inside = sh(`openssl smime -verify -noverify -in opaque.eml 2>/dev/null`).toString("utf8");
    const expected = inside.slice(inside.search(/\r?\n\r?\n/)).trim();
    const doc = await readEml(read("opaque.eml"), () => null);
    expect(message(doc)).toContain(expected);
    expect(doc.markdown).not.toContain("_(corps vide)_");
    expect(doc.markdown).not.toContain("smime.p7m");
  });

  it("a detached signature keeps reading its text part (the twin)", async () => {
    sh(`openssl smime -sign -in body.txt -signer cert.pem -inkey key.pem ${HEAD} -out detached.eml`);
    const doc = await readEml(read("detached.eml"), () => null);
    expect(message(doc)).toContain("Le budget de l'été est validé.");
  });

  it("an encrypted message says it is encrypted, not empty", async () => {
    sh(`openssl smime -encrypt -aes256 -in body.txt ${HEAD} -out encrypted.eml cert.pem`);
    const doc = await readEml(read("encrypted.eml"), () => null);
    expect(message(doc)).toContain("_(message chiffré S/MIME : son texte ne se lit qu'avec la clé privée du destinataire)_");
    expect(doc.markdown).not.toContain("_(corps vide)_");
    expect(doc.markdown).not.toContain("budget de l'été");
  });

  it("an invitation that attaches its .ics lists it once; a mailbox saved as one file says how many messages follow", async () => {
    const script = `import mailbox, sys, json
from email.message import EmailMessage
ics = "BEGIN:VCALENDAR\\r\\nMETHOD:REQUEST\\r\\nBEGIN:VEVENT\\r\\nSUMMARY:Revue\\r\\nEND:VEVENT\\r\\nEND:VCALENDAR\\r\\n"
m = EmailMessage(); m["From"] = "ana@example.org"; m["Subject"] = "Invitation"
m.set_content("Voici l'invitation."); m.add_alternative(ics, subtype="calendar", params={"method": "REQUEST"})
m.add_attachment(ics.encode(), maintype="text", subtype="calendar", filename="invite.ics")
open(sys.argv[1] + "/invite.eml", "wb").write(m.as_bytes())
box = mailbox.mbox(sys.argv[1] + "/box.eml")
for i in range(3):
    e = EmailMessage(); e["From"] = "ana@example.org"; e["Subject"] = "Message %d" % i; e.set_content("Corps numéro %d." % i)
    box.add(e)
box.flush()
print(json.dumps([len(mailbox.mbox(sys.argv[1] + "/box.eml")), mailbox.mbox(sys.argv[1] + "/box.eml")[0].get_payload(decode=True).decode()]))`;
    const [count, firstBody] = JSON.parse(execFileSync("python3", ["-c", script, dir]).toString("utf8")) as [number, string];
    const invite = await readEml(read("invite.eml"), () => null);
    expect(invite.markdown.match(/\| text\/calendar \|/g)).toHaveLength(1);
    expect(invite.markdown).toContain("| 1 | invite.ics | text/calendar |");

    const box = await readEml(read("box.eml"), () => null);
    expect(box.markdown).toContain(`_(boîte aux lettres mbox : ${count - 1} autres messages suivent dans ce fichier, non lus ici ; seul le premier est lu)_`);
    expect(message(box)).toContain(firstBody.trim());
    expect(box.markdown).not.toContain("Corps numéro 1.");
  });
});
