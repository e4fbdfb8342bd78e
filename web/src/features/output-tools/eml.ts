// Mail drafts as RFC 822 messages: encoded-word headers, a text and HTML alternative of the
// Markdown body, attachments in Base64, and "X-Unsent: 1" so mail programs open them as drafts.
import { Marked } from "marked";
import { bytesToBase64 } from "$features/project-context";

export interface EmlAttachment {
  name: string;
  bytes: Uint8Array;
}

const MIME_TYPES: Record<string, string> = {
  pdf: "application/pdf",
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  txt: "text/plain",
  csv: "text/csv",
  md: "text/markdown",
  ics: "text/calendar",
  docx: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
  xlsx: "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
  pptx: "application/vnd.openxmlformats-officedocument.presentationml.presentation",
  zip: "application/zip",
  eml: "message/rfc822",
};

export const mimeTypeOf = (name: string): string => MIME_TYPES[/\.([^.]+)$/.exec(name)?.[1]?.toLowerCase() ?? ""] ?? "application/octet-stream";

const CRLF = "\r\n";
const PRINTABLE_ASCII = /^[\x20-\x7e]*$/;
const MAX_WORD_BYTES = 45;
const utf8 = new TextEncoder();

/** Header text as it is when printable ASCII, else encoded words of at most 45 UTF-8 bytes, never splitting a character. */
export function encodeHeaderText(text: string): string {
  if (PRINTABLE_ASCII.test(text)) return text;
  const pieces: number[][] = [[]];
  for (const char of text) {
    const bytes = utf8.encode(char);
    if (pieces.at(-1)!.length + bytes.length > MAX_WORD_BYTES) pieces.push([]);
    pieces.at(-1)!.push(...bytes);
  }
  return pieces.map((p) => `=?UTF-8?B?${bytesToBase64(Uint8Array.from(p))}?=`).join(`${CRLF} `);
}

// Control characters (C0, DEL, C1) and the line and paragraph separators: never raw in a header.
const HEADER_CONTROLS = /[\x00-\x1f\x7f-\x9f\u2028\u2029]/g;
const ADDRESS = /^[^\s"@<>(),;:\x00-\x1f\x7f-\x9f\u2028\u2029]+@[^\s"@<>(),;:\x00-\x1f\x7f-\x9f\u2028\u2029]*\.[^\s"@<>(),;:\x00-\x1f\x7f-\x9f\u2028\u2029]*$/;
const NAMED = /^(.*?)\s*<([^<>]*)>$/s;

/** One address in header form: `"Name" <a@b.c>`, an encoded name, or the bare address. */
export function formatAddress(text: string): string {
  const given = text.trim();
  const named = NAMED.exec(given);
  let name = named ? named[1]!.trim() : "";
  const address = (named ? named[2]! : given).trim();
  if (!ADDRESS.test(address)) throw new Error(`adresse « ${given.replace(HEADER_CONTROLS, " ")} » invalide`);
  if (name.length >= 2 && name.startsWith('"') && name.endsWith('"')) name = name.slice(1, -1);
  name = name.replace(HEADER_CONTROLS, " ").trim();
  if (!name) return address;
  if (PRINTABLE_ASCII.test(name)) return `"${name.replace(/["\\]/g, (c) => `\\${c}`)}" <${address}>`;
  return `${encodeHeaderText(name)} <${address}>`;
}

const DAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const pad = (n: number) => String(n).padStart(2, "0");

/** The RFC 5322 date in local time with English names: "Tue, 15 Dec 2026 19:04:05 +0100". */
export function rfc5322Date(date: Date): string {
  const offset = -date.getTimezoneOffset();
  const sign = offset < 0 ? "-" : "+";
  const abs = Math.abs(offset);
  const time = `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`;
  return `${DAYS[date.getDay()]}, ${date.getDate()} ${MONTHS[date.getMonth()]} ${date.getFullYear()} ${time} ${sign}${pad(Math.floor(abs / 60))}${pad(abs % 60)}`;
}

const escapeMarkup = (text: string): string => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

// GitHub-flavoured Markdown with any raw HTML shown as text: a draft never carries markup the model wrote.
const mailMarkdown = new Marked({ gfm: true, async: false, renderer: { html: ({ text }) => escapeMarkup(text) } });

export function mailHtml(markdown: string): string {
  const body = mailMarkdown.parse(markdown, { async: false }) as string;
  return `<!doctype html><html><head><meta charset="utf-8"></head><body style="font-family: -apple-system, Helvetica, Arial, sans-serif; font-size: 14px">${body}</body></html>`;
}

const base64Lines = (bytes: Uint8Array): string[] => bytesToBase64(bytes).match(/.{1,76}/g) ?? [""];

function fileNameParameter(given: string): string {
  const name = given.replace(HEADER_CONTROLS, "_");
  const plain = name.replace(/[^\x00-\x7f]|["\\]/g, "_");
  if (plain === name) return `filename="${name}"`;
  const encoded = encodeURIComponent(name).replace(/['()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
  return `filename="${plain}"; filename*=UTF-8''${encoded}`;
}

export interface EmlInput {
  to: readonly string[];
  cc: readonly string[];
  subject: string;
  markdown: string;
  attachments: readonly EmlAttachment[];
  date: Date;
  /** The random part of the boundaries; a fresh UUID by default. */
  boundaryId?: string;
}

/** The draft's bytes; addresses are checked and formatted here, so a bad one throws. */
export function buildEml({ to, cc, subject, markdown, attachments, date, boundaryId }: EmlInput): Uint8Array {
  const boundary = `ke-${boundaryId ?? crypto.randomUUID()}`;
  const alt = `${boundary}-alt`;
  const lines = ["MIME-Version: 1.0", `Date: ${rfc5322Date(date)}`];
  if (to.length) lines.push(`To: ${to.map(formatAddress).join(`,${CRLF} `)}`);
  if (cc.length) lines.push(`Cc: ${cc.map(formatAddress).join(`,${CRLF} `)}`);
  lines.push(`Subject: ${encodeHeaderText(subject.replace(HEADER_CONTROLS, " "))}`, "X-Unsent: 1");
  const alternative = [
    `--${alt}`,
    "Content-Type: text/plain; charset=utf-8",
    "Content-Transfer-Encoding: base64",
    "",
    ...base64Lines(utf8.encode(markdown)),
    `--${alt}`,
    "Content-Type: text/html; charset=utf-8",
    "Content-Transfer-Encoding: base64",
    "",
    ...base64Lines(utf8.encode(mailHtml(markdown))),
    `--${alt}--`,
  ];
  const altType = `Content-Type: multipart/alternative; boundary="${alt}"`;
  if (!attachments.length) lines.push(altType, "", ...alternative);
  else {
    lines.push(`Content-Type: multipart/mixed; boundary="${boundary}"`, "", `--${boundary}`, altType, "", ...alternative);
    for (const file of attachments)
      lines.push(
        `--${boundary}`,
        `Content-Type: ${mimeTypeOf(file.name)}`,
        "Content-Transfer-Encoding: base64",
        `Content-Disposition: attachment; ${fileNameParameter(file.name)}`,
        "",
        ...base64Lines(file.bytes),
      );
    lines.push(`--${boundary}--`);
  }
  return utf8.encode(lines.join(CRLF) + CRLF);
}
