// RFC 822 messages: headers with encoded words, MIME parts, bodies and attachments.
import { concatBytes, latin1, latin1Bytes } from "$features/containers";
import { htmlToText } from "./html";
import { renderMail, type AttachmentReader, type MailFile } from "./mail";
import type { DocumentText } from "./documentText";
import { smimeContent } from "./smime";

interface Part {
  headers: Map<string, string>;
  rawHeaders: Map<string, string>;
  body: string;
}

function decodeBytes(bytes: Uint8Array, charset: string | undefined): string {
  try {
    return new TextDecoder((charset || "utf-8").trim().toLowerCase()).decode(bytes);
  } catch {
    return new TextDecoder("utf-8").decode(bytes);
  }
}

/** Header text as bytes read UTF-8 when valid, then its encoded words decoded. */
export function decodeHeader(raw: string): string {
  let text = raw;
  try {
    text = new TextDecoder("utf-8", { fatal: true }).decode(latin1Bytes(raw));
  } catch {
    /* kept one character per byte */
  }
  return decodeEncodedWords(text);
}

const ENCODED_WORD = /=\?([^?\s]+)\?([BbQq])\?([^?\s]*)\?=/g;

function encodedWordBytes(enc: string, data: string): Uint8Array | null {
  if (enc.toUpperCase() === "B") {
    try {
      return latin1Bytes(atob(data.replace(/[^A-Za-z0-9+/=]/g, "")));
    } catch {
      return null;
    }
  }
  return latin1Bytes(data.replace(/_/g, " ").replace(/=([0-9A-Fa-f]{2})/g, (_x, h: string) => String.fromCharCode(parseInt(h, 16))));
}

/**
 * Decodes encoded words. Adjacent ones (white space between them only) in one charset are joined
 * as bytes before decoding, since a writer may split a character across two of them.
 */
export function decodeEncodedWords(text: string): string {
  let out = "";
  let last = 0;
  let run: { charset: string; bytes: Uint8Array[] } | null = null;
  const flush = () => {
    if (run) out += decodeBytes(concatBytes(run.bytes), run.charset);
    run = null;
  };
  for (const m of text.matchAll(ENCODED_WORD)) {
    const between = text.slice(last, m.index);
    const charset = m[1]!.split("*")[0]!;
    const bytes = encodedWordBytes(m[2]!, m[3]!);
    const joins = run !== null && /^\s*$/.test(between);
    if (!joins) {
      flush();
      out += between;
    }
    if (bytes === null) {
      flush();
      out += m[3]!;
    } else if (run && joins && run.charset.toLowerCase() === charset.toLowerCase()) run.bytes.push(bytes);
    else {
      flush();
      run = { charset, bytes: [bytes] };
    }
    last = m.index + m[0].length;
  }
  flush();
  return out + text.slice(last);
}

/** A parameter of a header value: plain, quoted, or in RFC 2231 pieces. */
export function headerParam(value: string, name: string): string | undefined {
  const pieces = new Map<number, { text: string; encoded: boolean }>();
  let plain: string | undefined;
  const re = /;\s*([^=;\s]+)\s*=\s*("(?:[^"\\]|\\.)*"|[^;]*)/g;
  for (const m of value.matchAll(re)) {
    const key = m[1]!.toLowerCase();
    let v = m[2]!.trim();
    if (v.startsWith('"')) v = v.slice(1, -1).replace(/\\(.)/g, "$1");
    const lower = name.toLowerCase();
    if (key === lower) plain = v;
    else {
      const k = new RegExp(`^${lower}\\*(\\d+)?(\\*)?$`).exec(key);
      if (k) pieces.set(Number(k[1] ?? 0), { text: v, encoded: k[2] === "*" || (k[1] === undefined && key.endsWith("*")) });
    }
  }
  if (pieces.size) {
    let charset = "utf-8";
    let bytes = "";
    for (const [i, p] of [...pieces].sort((a, b) => a[0] - b[0])) {
      let t = p.text;
      if (p.encoded) {
        if (i === 0) {
          const m = /^([^']*)'[^']*'(.*)$/.exec(t);
          if (m) {
            charset = m[1] || charset;
            t = m[2]!;
          }
        }
        t = t.replace(/%([0-9A-Fa-f]{2})/g, (_x, h: string) => String.fromCharCode(parseInt(h, 16)));
      }
      bytes += t;
    }
    const anyEncoded = [...pieces.values()].some((p) => p.encoded);
    return anyEncoded ? decodeEncodedWords(decodeBytes(latin1Bytes(bytes), charset)) : decodeHeader(bytes);
  }
  return plain === undefined ? undefined : decodeHeader(plain);
}

function parsePart(raw: string): Part {
  const split = /\r?\n\r?\n/.exec(raw);
  const headText = split ? raw.slice(0, split.index) : raw;
  const body = split ? raw.slice(split.index + split[0].length) : "";
  const headers = new Map<string, string>();
  const rawHeaders = new Map<string, string>();
  for (const line of headText.replace(/\r?\n[ \t]+/g, " ").split(/\r?\n/)) {
    const m = /^([!-9;-~]+):\s*(.*)$/.exec(line);
    if (!m) continue;
    const key = m[1]!.toLowerCase();
    if (headers.has(key)) continue;
    rawHeaders.set(key, m[2]!);
    headers.set(key, decodeHeader(m[2]!).trim());
  }
  return { headers, rawHeaders, body };
}

/** What the message's wrapping said of it: signed (its text read inside), or encrypted. */
interface Wrapping {
  encrypted?: string;
  depth: number;
}

const SMIME = /^application\/(?:x-)?pkcs7-mime\b/;

function leaves(part: Part, out: Part[], wrapping: Wrapping = { depth: 0 }): void {
  const type = (part.rawHeaders.get("content-type") ?? "").toLowerCase();
  if (type.startsWith("multipart/encrypted")) {
    wrapping.encrypted = "OpenPGP";
    return;
  }
  // An opaque signature holds the message itself; a signature inside a signature is read as deep as 8.
  if (SMIME.test(type) && wrapping.depth < 8) {
    const found = smimeContent(partBytes(part));
    if (found.kind === "signed") {
      leaves(parsePart(latin1(found.content)), out, Object.assign(wrapping, { depth: wrapping.depth + 1 }));
      return;
    }
    if (found.kind === "encrypted") {
      wrapping.encrypted = "S/MIME";
      return;
    }
  }
  const boundary = type.startsWith("multipart/") ? headerParam(part.rawHeaders.get("content-type") ?? "", "boundary") : undefined;
  if (!boundary) {
    out.push(part);
    return;
  }
  const lines = part.body.split("\n");
  let current: string[] | null = null;
  for (const line of lines) {
    const bare = line.replace(/\r$/, "");
    if (bare === `--${boundary}--`) break;
    if (bare === `--${boundary}`) {
      if (current) leaves(parsePart(current.join("\n").replace(/\r$/, "")), out, wrapping);
      current = [];
      continue;
    }
    current?.push(line);
  }
  if (current) leaves(parsePart(current.join("\n").replace(/\r$/, "")), out, wrapping);
}

function partBytes(part: Part): Uint8Array {
  const enc = (part.headers.get("content-transfer-encoding") ?? "").toLowerCase().trim();
  if (enc === "base64") {
    try {
      let clean = part.body.replace(/[^A-Za-z0-9+/]/g, "");
      if (clean.length % 4 === 1) clean = clean.slice(0, -1);
      return latin1Bytes(atob(clean));
    } catch {
      return new Uint8Array(0);
    }
  }
  if (enc === "quoted-printable")
    return latin1Bytes(part.body.replace(/=\r?\n/g, "").replace(/=([0-9A-Fa-f]{2})/g, (_m, h: string) => String.fromCharCode(parseInt(h, 16))));
  return latin1Bytes(part.body);
}

/** The lines of a calendar's first event, unfolded, by property name (parameters left out). */
function calendarEvent(ics: string): Map<string, string> {
  const out = new Map<string, string>();
  const lines = ics.replace(/\r?\n[ \t]/g, "").split(/\r?\n/);
  const start = lines.findIndex((l) => /^BEGIN:VEVENT$/i.test(l.trim()));
  for (const line of lines.slice(start < 0 ? 0 : start + 1)) {
    if (/^END:VEVENT$/i.test(line.trim())) break;
    const m = /^([A-Za-z-]+)(?:;[^:]*)?:(.*)$/.exec(line);
    if (m && !out.has(m[1]!.toUpperCase())) out.set(m[1]!.toUpperCase(), m[2]!.replace(/\\n/gi, "\n").replace(/\\([,;\\])/g, "$1").trim());
  }
  return out;
}

const ICS_TIME = /^(\d{4})(\d{2})(\d{2})(?:T(\d{2})(\d{2})(\d{2})?(Z?))?$/;
const icsTime = (v: string) => {
  const m = ICS_TIME.exec(v);
  if (!m) return v;
  return m[4] ? `${m[1]}-${m[2]}-${m[3]} ${m[4]}:${m[5]}${m[7] ? " UTC" : ""}` : `${m[1]}-${m[2]}-${m[3]}`;
};

/**
 * What a mail made only of an invitation says: the event's subject, times, place, organizer and
 * description, so that the body is never read as empty.
 */
export function invitationText(ics: string): string {
  const e = calendarEvent(ics);
  const method = /^METHOD:(.*)$/im.exec(ics)?.[1]?.trim().toUpperCase();
  const rows: Array<[string, string | undefined]> = [
    ["Objet", e.get("SUMMARY")],
    ["Début", e.get("DTSTART") && icsTime(e.get("DTSTART")!)],
    ["Fin", e.get("DTEND") && icsTime(e.get("DTEND")!)],
    ["Lieu", e.get("LOCATION")],
    ["Organisateur", e.get("ORGANIZER")?.replace(/^mailto:/i, "")],
  ];
  const kind = method === "CANCEL" ? "Annulation d'invitation" : method === "REPLY" ? "Réponse à une invitation" : "Invitation d'agenda";
  const lines = [`_(${kind} seule, sans texte : son contenu suit, le fichier est en pièce jointe)_`, ...rows.filter(([, v]) => v).map(([k, v]) => `- **${k}** : ${v}`)];
  const description = e.get("DESCRIPTION");
  if (description) lines.push("", description);
  return lines.join("\n");
}

const mediaType = (part: Part) => (part.rawHeaders.get("content-type") ?? "text/plain").split(";")[0]!.trim().toLowerCase() || "text/plain";

// A mailbox file saved as one message: each message opens with a "From " line after a blank one.
const MBOX_START = /^From [^\r\n]*\r?\n/;
const MBOX_NEXT = /\r?\n\r?\nFrom [^\r\n]*\r?\n/g;

/** The first message of a mailbox file and how many follow it; the text itself otherwise. */
function firstOfMailbox(text: string): { first: string; more: number } {
  const start = MBOX_START.exec(text);
  if (!start) return { first: text, more: 0 };
  const rest = text.slice(start[0].length);
  const next = [...rest.matchAll(MBOX_NEXT)];
  return { first: next.length ? rest.slice(0, next[0]!.index) : rest, more: next.length };
}

export async function readEml(bytes: Uint8Array, readAttachment: AttachmentReader): Promise<DocumentText> {
  const { first, more } = firstOfMailbox(latin1(bytes));
  const top = parsePart(first);
  if (!top.headers.has("from") && !top.headers.has("subject")) throw new Error("EML illisible : ni « From » ni « Subject »");
  const all: Part[] = [];
  const wrapping: Wrapping = { depth: 0 };
  leaves(top, all, wrapping);
  let plain: string | null = null;
  let html: string | null = null;
  const files: MailFile[] = [];
  let calendar: string | null = null;
  const calendarParts: Uint8Array[] = [];
  let n = 0;
  for (const p of all) {
    const type = mediaType(p);
    const disposition = (p.rawHeaders.get("content-disposition") ?? "").toLowerCase();
    const fileName = headerParam(p.rawHeaders.get("content-disposition") ?? "", "filename") ?? headerParam(p.rawHeaders.get("content-type") ?? "", "name");
    const attached = disposition.startsWith("attachment") || (fileName !== undefined && !type.startsWith("text/")) || type === "message/rfc822";
    const charset = headerParam(p.rawHeaders.get("content-type") ?? "", "charset");
    if (attached) {
      if (disposition.startsWith("inline") && p.headers.has("content-id")) continue;
      n++;
      files.push({ name: fileName || (type === "message/rfc822" ? `message_${n}.eml` : `piece_${n}`), type, bytes: partBytes(p) });
    } else if (type === "text/plain" && plain === null) plain = decodeBytes(partBytes(p), charset);
    else if (type === "text/html" && html === null) html = decodeBytes(partBytes(p), charset);
    else if (type === "text/calendar") {
      const data = partBytes(p);
      calendar ??= decodeBytes(data, charset);
      calendarParts.push(data);
    }
  }
  // An invitation's event is a file of its own, listed with the attachments, unless the message
  // attaches its .ics already.
  const attachedCalendar = files.some((f) => f.type === "text/calendar" || /\.ics$/i.test(f.name));
  for (const data of attachedCalendar ? [] : calendarParts) files.push({ name: `invitation_${++n}.ics`, type: "text/calendar", bytes: data });
  const h = (k: string) => top.headers.get(k) ?? "";
  const notes = [
    wrapping.encrypted ? `_(message chiffré ${wrapping.encrypted} : son texte ne se lit qu'avec la clé privée du destinataire)_` : "",
    more ? `_(boîte aux lettres mbox : ${more} ${more > 1 ? "autres messages suivent" : "autre message suit"} dans ce fichier, non ${more > 1 ? "lus" : "lu"} ici ; seul le premier est lu)_` : "",
  ].filter(Boolean);
  const text = plain?.trim() || (html !== null ? htmlToText(html) : "") || (calendar !== null ? invitationText(calendar) : "");
  const body = [...notes, text].filter(Boolean).join("\n\n");
  return renderMail({ from: h("from"), to: h("to"), cc: h("cc"), date: h("date"), subject: h("subject"), body, files }, readAttachment, "MAIL", bytes);
}
