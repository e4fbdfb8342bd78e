// Outlook messages: the property streams of the compound file, recipients, bodies and
// attachments, embedded messages included.
import { openCompoundFile, type CfbEntry, type CompoundFile } from "$features/containers";
import { demoteHeadings, type DocumentText } from "./documentText";
import { htmlToText } from "./html";
import { renderMail, type AttachmentReader, type MailFile, type MailRecord } from "./mail";

const P = {
  subject: 0x0037, submitTime: 0x0039, transportHeaders: 0x007d, displayCc: 0x0e03, displayTo: 0x0e04, deliveryTime: 0x0e06,
  senderName: 0x0c1a, senderEmail: 0x0c1f, recipientType: 0x0c15, body: 0x1000, html: 0x1013, rtf: 0x1009, displayName: 0x3001,
  emailAddress: 0x3003, attachData: 0x3701, attachShortName: 0x3704, attachMethod: 0x3705, attachLongName: 0x3707,
  attachMime: 0x370e, smtpAddress: 0x39fe, internetCpid: 0x3fde, codepage: 0x3ffd, senderSmtp: 0x5d01, attachHidden: 0x7ffe,
} as const;

export function codepageCharset(cp: number | undefined): string {
  const known: Record<number, string> = {
    65001: "utf-8", 20127: "us-ascii", 28591: "iso-8859-1", 28592: "iso-8859-2", 28605: "iso-8859-15", 932: "shift_jis",
    936: "gbk", 949: "euc-kr", 950: "big5", 20866: "koi8-r", 54936: "gb18030",
  };
  if (cp !== undefined && known[cp]) return known[cp]!;
  if (cp !== undefined && cp >= 1250 && cp <= 1258) return `windows-${cp}`;
  return "windows-1252";
}

const hex4 = (n: number) => n.toString(16).toUpperCase().padStart(4, "0");

class Props {
  private readonly values = new Map<number, { type: number; value: Uint8Array }>();
  private readonly kids: Map<string, CfbEntry>;

  constructor(
    private readonly cfb: CompoundFile,
    readonly storage: CfbEntry,
    headerSize: number,
    private readonly charset: () => string,
  ) {
    this.kids = new Map(storage.kids.map((k) => [k.name.toUpperCase(), k]));
    const stream = this.kids.get("__PROPERTIES_VERSION1.0");
    const bytes = stream ? cfb.read(stream) : new Uint8Array(0);
    const dv = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    for (let at = headerSize; at + 16 <= bytes.length; at += 16) {
      const tag = dv.getUint32(at, true);
      this.values.set(tag >>> 16, { type: tag & 0xffff, value: bytes.subarray(at + 8, at + 16) });
    }
  }

  int(id: number): number | undefined {
    const v = this.values.get(id);
    if (!v || (v.type !== 3 && v.type !== 11)) return undefined;
    return new DataView(v.value.buffer, v.value.byteOffset, 8).getInt32(0, true);
  }

  time(id: number): Date | undefined {
    const v = this.values.get(id);
    if (!v || v.type !== 64) return undefined;
    const ticks = new DataView(v.value.buffer, v.value.byteOffset, 8).getBigUint64(0, true);
    return new Date(Number(ticks / 10000n) - 11644473600000);
  }

  private stream(id: number, type: string): CfbEntry | undefined {
    return this.kids.get(`__SUBSTG1.0_${hex4(id)}${type}`);
  }

  str(id: number): string {
    const wide = this.stream(id, "001F");
    let text: string | undefined;
    if (wide) text = new TextDecoder("utf-16le").decode(this.cfb.read(wide));
    else {
      const narrow = this.stream(id, "001E");
      if (narrow) text = decodeIn(this.cfb.read(narrow), this.charset());
    }
    return (text ?? "").replace(/\0/g, "").trim();
  }

  bin(id: number): Uint8Array | undefined {
    const s = this.stream(id, "0102");
    return s ? this.cfb.read(s) : undefined;
  }

  sub(id: number): CfbEntry | undefined {
    return this.stream(id, "000D");
  }

  has(id: number): boolean {
    return this.values.has(id) || [...this.kids.keys()].some((k) => k.startsWith(`__SUBSTG1.0_${hex4(id)}`));
  }

  storages(prefix: string): CfbEntry[] {
    return this.storage.kids.filter((k) => k.type === 1 && k.name.toUpperCase().startsWith(prefix)).sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  }
}

function decodeIn(bytes: Uint8Array, charset: string): string {
  try {
    return new TextDecoder(charset).decode(bytes);
  } catch {
    return new TextDecoder("windows-1252").decode(bytes);
  }
}

function person(name: string, address: string): string {
  if (address.includes("@") && address !== name) return name ? `${name} <${address}>` : address;
  return name;
}

const pad = (n: number) => String(n).padStart(2, "0");
const utcText = (d: Date) => `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())} ${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())} UTC`;

function streamsSize(cfb: CompoundFile, e: CfbEntry): number {
  return e.kids.reduce((n, k) => n + (k.type === 2 ? k.size : streamsSize(cfb, k)), 0);
}

function readMessage(cfb: CompoundFile, storage: CfbEntry, headerSize: number): { mail: MailRecord; empty: boolean; pendingEmbedded: Array<() => Promise<void>> } {
  let props: Props;
  const charset = () => codepageCharset(props.int(P.codepage) ?? props.int(P.internetCpid));
  props = new Props(cfb, storage, headerSize, charset);
  const subject = props.str(P.subject);
  const from = person(props.str(P.senderName), props.str(P.senderSmtp) || props.str(P.senderEmail));
  const to: string[] = [];
  const cc: string[] = [];
  for (const r of props.storages("__RECIP_VERSION1.0_#")) {
    const rp = new Props(cfb, r, 8, charset);
    const who = person(rp.str(P.displayName), rp.str(P.smtpAddress) || rp.str(P.emailAddress));
    const list = (rp.int(P.recipientType) ?? 1) === 2 ? cc : to;
    if (who && !list.includes(who)) list.push(who);
  }
  const headers = props.str(P.transportHeaders);
  const dateLine = /^Date:[ \t]*(.*)$/im.exec(headers)?.[1]?.trim();
  const time = props.time(P.submitTime) ?? props.time(P.deliveryTime);
  const date = dateLine || (time ? utcText(time) : "");
  let body = props.str(P.body).replace(/\r\n/g, "\n").trim();
  if (!body) {
    const htmlText = props.str(P.html);
    const htmlBin = props.bin(P.html);
    const cp = props.int(P.internetCpid);
    const html = htmlText || (htmlBin ? decodeIn(htmlBin, cp === undefined ? "utf-8" : codepageCharset(cp)) : "");
    if (html) body = htmlToText(html);
    else if (props.has(P.rtf)) body = "_(corps au format RTF seul : non lu)_";
  }
  const files: MailFile[] = [];
  const pendingEmbedded: Array<() => Promise<void>> = [];
  let n = 0;
  for (const a of props.storages("__ATTACH_VERSION1.0_#")) {
    const ap = new Props(cfb, a, 8, charset);
    if ((ap.int(P.attachHidden) ?? 0) !== 0) continue;
    n++;
    const name = ap.str(P.attachLongName) || ap.str(P.attachShortName) || ap.str(P.displayName);
    const inner = ap.int(P.attachMethod) === 5 ? ap.sub(P.attachData) : undefined;
    if (inner) {
      const nested = readMessage(cfb, inner, 24);
      const file: MailFile = {
        name: name || (nested.mail.subject ? `${nested.mail.subject}.msg` : `message_${n}.msg`),
        type: "message/rfc822",
        bytes: new Uint8Array(0),
        size: streamsSize(cfb, inner),
      };
      pendingEmbedded.push(async () => {
        file.markdown = demoteHeadings((await renderMail(nested.mail, () => null, "MAIL")).markdown);
      });
      files.push(file);
    } else {
      files.push({ name: name || `piece_${n}`, type: ap.str(P.attachMime) || "application/octet-stream", bytes: ap.bin(P.attachData) ?? new Uint8Array(0) });
    }
  }
  const mail: MailRecord = { from, to: to.join(", ") || props.str(P.displayTo), cc: cc.join(", ") || props.str(P.displayCc), date, subject, body, files };
  return { mail, empty: !subject && !from && !body, pendingEmbedded };
}

export async function readMsg(bytes: Uint8Array, readAttachment: AttachmentReader): Promise<DocumentText> {
  const cfb = openCompoundFile(bytes);
  if (!cfb.root.kids.some((k) => k.name.toUpperCase() === "__PROPERTIES_VERSION1.0")) throw new Error("MSG illisible : fichier OLE sans propriétés Outlook");
  const { mail, empty, pendingEmbedded } = readMessage(cfb, cfb.root, 32);
  if (empty) throw new Error("MSG illisible : ni objet, ni expéditeur, ni corps");
  for (const done of pendingEmbedded) await done();
  return renderMail(mail, readAttachment, "MAIL OUTLOOK", bytes);
}
