// The agent's `connector` tool: reads the user's connected Microsoft and Google accounts through
// the back end's `connector_call`, which holds the tokens and refuses anything that sends,
// shares or deletes. Every call here is a GET; answers become Markdown tables or documents.
import { invoke } from "$lib/bridge";
import { fromBase64, utf8Bytes } from "$features/containers";
import { readAttachmentMarkdown } from "$features/documents";
import { renderMail, type MailFile } from "$features/office-readers";
import { failure, type ToolOutcome } from "../types";
import type { ExecutorArgs } from "../types";

export class ConnectorError extends Error {
  override name = "ConnectorError";
}

export interface ConnectorStatus {
  provider: string;
  configured: boolean;
  connected: boolean;
  account: string;
  scopes: string;
  expires_at?: number;
}

export interface ConnectorCallRequest {
  method: string;
  path: string;
  headers?: Record<string, string>;
}

export interface ConnectorReply {
  status: number;
  content_type: string;
  retry_after: string | null;
  text: string | null;
  body_b64: string | null;
}

export type ConnectorCall = (provider: string, request: ConnectorCallRequest) => Promise<ConnectorReply>;
export type ConnectorStatusRead = (provider: string) => Promise<ConnectorStatus>;
export type ConnectorLogin = (provider: string) => Promise<ConnectorStatus>;

export const connectorLogin = (provider: string, options: { features?: string[] | null; readOnly?: boolean } = {}) =>
  invoke<ConnectorStatus>("connector_login", { provider, features: options.features ?? null, readOnly: options.readOnly ?? true });
export const connectorStatus = (provider: string) => invoke<ConnectorStatus>("connector_status", { provider });
export const connectorLogout = (provider: string) => invoke<ConnectorStatus>("connector_logout", { provider });
export const connectorCall: ConnectorCall = (provider, request) => invoke<ConnectorReply>("connector_call", { provider, request });

const PROVIDERS = ["graph", "google"] as const;
type Provider = (typeof PROVIDERS)[number];
const LABELS: Record<Provider, string> = { graph: "Microsoft (Outlook, Calendrier, OneDrive)", google: "Google (Agenda, Drive)" };
const ACTIONS: Record<Provider, string[]> = {
  graph: ["mail_search", "mail_read", "events", "file_search", "file_read"],
  google: ["events", "file_search", "file_read", "mail_search", "mail_read"],
};
const MAX_FILE = 8 * 1024 * 1024;
const GOOGLE_FOLDER = "application/vnd.google-apps.folder";
const GOOGLE_EXPORTS: Record<string, [string, string]> = {
  "application/vnd.google-apps.document": ["text/plain", ".txt"],
  "application/vnd.google-apps.spreadsheet": ["text/csv", ".csv"],
  "application/vnd.google-apps.presentation": ["text/plain", ".txt"],
};
const TEXT_TYPE = /^(text\/|application\/(json|xml|x-yaml|javascript))/;
const TEXT_NAME = /\.(txt|md|json|xml|yaml|yml|html|htm|log|r|py|sql|js|ts)$/i;
const GMAIL_TEXT = "Gmail non connecté (droit restreint non demandé) : mails via graph seulement";

type Json = Record<string, unknown>;
const obj = (v: unknown): Json => (v && typeof v === "object" && !Array.isArray(v) ? (v as Json) : {});
const str = (v: unknown): string => (typeof v === "string" ? v : "");
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

function failureText(reply: ConnectorReply): string {
  let detail = "";
  try {
    const body = obj(JSON.parse(reply.text ?? ""));
    if (typeof body.error === "string") detail = body.error;
    else {
      const e = obj(body.error);
      detail = [str(e.code), str(e.message)].filter((s) => s).join(" : ");
    }
  } catch {
    /* not JSON: no detail */
  }
  const retry = reply.retry_after ? ` — réessayer dans ${reply.retry_after} s, pas avant` : "";
  return `erreur ${reply.status}${detail ? ` (${detail})` : ""}${retry}`;
}

const ok = (reply: ConnectorReply) => reply.status >= 200 && reply.status <= 299;

export function parseConnectorReply(reply: ConnectorReply): unknown {
  if (!ok(reply)) throw new ConnectorError(failureText(reply));
  try {
    return JSON.parse(reply.text ?? "{}");
  } catch {
    throw new ConnectorError(`réponse illisible (${reply.content_type || "sans type"})`);
  }
}

export function connectorReplyBytes(reply: ConnectorReply): Uint8Array {
  if (!ok(reply)) throw new ConnectorError(failureText(reply));
  if (reply.body_b64 != null) return fromBase64(reply.body_b64);
  return utf8Bytes(reply.text ?? "");
}

const cell = (v: unknown) => (v == null ? "" : String(v)).replace(/\|/g, "¦").replace(/\s+/g, " ").trim();

export function markdownTable(headers: string[], rows: unknown[][], empty: string): string {
  if (!rows.length) return empty;
  const line = (cells: unknown[]) => `| ${cells.map(cell).join(" | ")} |`;
  return [line(headers), `|${" --- |".repeat(headers.length)}`, ...rows.map(line)].join("\n");
}

function requireArg(args: Json, name: string): string {
  const value = typeof args[name] === "string" ? (args[name] as string).trim() : "";
  if (!value) throw new ConnectorError(`${name} requis pour cette action`);
  return value;
}

function readDate(value: string): Date {
  const day = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
  const date = day ? new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3])) : new Date(value);
  if (Number.isNaN(date.getTime())) throw new ConnectorError(`date illisible : ${value}`);
  return date;
}

export function dateRange(args: Json, now = new Date()): [Date, Date] {
  const from = typeof args.from === "string" && args.from ? args.from : null;
  const to = typeof args.to === "string" && args.to ? args.to : null;
  const start = from ? readDate(from) : new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const end = to ? readDate(to) : new Date(start.getTime() + 7 * 86_400_000);
  if (end.getTime() <= start.getTime()) throw new ConnectorError("to doit suivre from");
  return [start, end];
}

export function formatSize(n: unknown): string {
  const v = typeof n === "string" && n.trim() ? Number(n) : n;
  if (typeof v !== "number" || !Number.isFinite(v)) return "";
  if (v < 1024) return `${v} o`;
  if (v < 1024 * 1024) return `${(v / 1024).toFixed(1)} ko`;
  return `${(v / (1024 * 1024)).toFixed(1)} Mo`;
}

async function bytesToText(name: string, type: string, bytes: Uint8Array): Promise<string> {
  const md = await readAttachmentMarkdown({ name, type, bytes });
  if (md != null) return md;
  if (TEXT_TYPE.test(type) || TEXT_NAME.test(name)) return new TextDecoder().decode(bytes);
  return `_(format non lu : ${type || "inconnu"}, ${formatSize(bytes.length)})_`;
}

export function connectorStatusLine(s: ConnectorStatus): string {
  const label = LABELS[s.provider as Provider] ?? s.provider;
  let state: string;
  if (s.connected) state = `connecté${s.account ? ` (${s.account})` : ""}, droits : ${s.scopes || "?"}`;
  else if (s.configured) state = "non connecté (action connect : page de connexion du fournisseur)";
  else state = "non inscrit (identifiant client absent : inscription de l'app à faire)";
  return `- ${s.provider} — ${label} : ${state}`;
}

const minutes = (v: unknown) => str(v).replace("T", " ").slice(0, 16);
const encode = encodeURIComponent;

function address(v: unknown): string {
  const e = obj(obj(v).emailAddress);
  const name = str(e.name);
  const mail = str(e.address);
  if (name && mail && name !== mail) return `${name} <${mail}>`;
  return mail || name;
}

const get = (call: ConnectorCall, provider: Provider, path: string, headers?: Record<string, string>) =>
  call(provider, headers ? { method: "GET", path, headers } : { method: "GET", path });

async function googleEvents(call: ConnectorCall, args: Json): Promise<string> {
  const [start, end] = dateRange(args);
  const path =
    `/calendar/v3/calendars/primary/events?timeMin=${encode(start.toISOString())}&timeMax=${encode(end.toISOString())}` +
    "&singleEvents=true&orderBy=startTime&maxResults=100&fields=items(summary,start,end,location,organizer(email,displayName))";
  const items = list(obj(parseConnectorReply(await get(call, "google", path))).items).map(obj);
  const when = (v: unknown) => {
    const t = obj(v);
    return t.date ? `${str(t.date)} (journée)` : minutes(t.dateTime);
  };
  const rows = items.map((e) => [when(e.start), when(e.end), e.summary, e.location, str(obj(e.organizer).displayName) || str(obj(e.organizer).email)]);
  return markdownTable(["Début", "Fin", "Objet", "Lieu", "Organisateur"], rows, "Aucun événement sur la période.");
}

async function googleFileSearch(call: ConnectorCall, args: Json): Promise<string> {
  const q = requireArg(args, "q").replace(/\\/g, "\\\\").replace(/'/g, "\\'");
  const path = `/drive/v3/files?q=${encode(`name contains '${q}' and trashed = false`)}&pageSize=25&fields=files(id,name,mimeType,size,modifiedTime)`;
  const files = list(obj(parseConnectorReply(await get(call, "google", path))).files).map(obj);
  const rows = files.map((f) => [f.name, f.mimeType === GOOGLE_FOLDER ? "dossier" : f.mimeType, formatSize(f.size), minutes(f.modifiedTime), f.id]);
  return markdownTable(
    ["Nom", "Type", "Taille", "Modifié", "id"],
    rows,
    "Aucun fichier trouvé (Drive : seuls les fichiers créés ou ouverts par Zentrova sont visibles).",
  );
}

function tooLarge(name: string, size: unknown): ConnectorError | null {
  const n = Number(size);
  return Number.isFinite(n) && n > MAX_FILE ? new ConnectorError(`« ${name} » dépasse ${formatSize(MAX_FILE)} (${formatSize(n)})`) : null;
}

async function googleFileRead(call: ConnectorCall, args: Json): Promise<string> {
  const id = encode(requireArg(args, "id"));
  const meta = obj(parseConnectorReply(await get(call, "google", `/drive/v3/files/${id}?fields=id,name,mimeType,size`)));
  const name = str(meta.name) || decodeURIComponent(id);
  const type = str(meta.mimeType);
  if (type === GOOGLE_FOLDER) throw new ConnectorError(`« ${name} » est un dossier`);
  const exported = GOOGLE_EXPORTS[type];
  if (exported) {
    const reply = await get(call, "google", `/drive/v3/files/${id}/export?mimeType=${encode(exported[0])}`);
    return bytesToText(name + exported[1], exported[0], connectorReplyBytes(reply));
  }
  if (type.startsWith("application/vnd.google-apps.")) throw new ConnectorError(`« ${name} » (${type}) : format Google non exportable`);
  const big = tooLarge(name, meta.size);
  if (big) throw big;
  return bytesToText(name, type, connectorReplyBytes(await get(call, "google", `/drive/v3/files/${id}?alt=media`)));
}

async function graphMailSearch(call: ConnectorCall, args: Json): Promise<string> {
  const q = str(args.q).replace(/["*]/g, "").trim();
  const search = q ? `$search=${encode(`"${q}"`)}` : "$orderby=receivedDateTime%20desc";
  const path = `/me/messages?$top=25&$select=id,receivedDateTime,from,sender,subject&${search}`;
  const items = list(obj(parseConnectorReply(await get(call, "graph", path))).value).map(obj);
  const rows = items.map((m) => [minutes(m.receivedDateTime), address(m.from) || address(m.sender), m.subject, m.id]);
  return markdownTable(["Reçu", "De", "Objet", "id"], rows, "Aucun mail trouvé.");
}

async function graphMailRead(call: ConnectorCall, args: Json): Promise<string> {
  const id = encode(requireArg(args, "id"));
  const select = "?$select=subject,from,sender,toRecipients,ccRecipients,receivedDateTime,body,hasAttachments";
  const mail = obj(parseConnectorReply(await get(call, "graph", `/me/messages/${id}${select}`, { Prefer: 'outlook.body-content-type="text"' })));
  const files: MailFile[] = [];
  if (mail.hasAttachments === true) {
    let attachments: Json[];
    try {
      attachments = list(obj(parseConnectorReply(await get(call, "graph", `/me/messages/${id}/attachments`))).value).map(obj);
    } catch (err) {
      if (!(err instanceof Error) || !err.message.includes("trop grande")) throw err;
      const path = `/me/messages/${id}/attachments?$select=name,contentType,size,isInline`;
      attachments = list(obj(parseConnectorReply(await get(call, "graph", path))).value).map(obj);
    }
    for (const a of attachments) {
      if (a.isInline === true) continue;
      const bytes = typeof a.contentBytes === "string" ? fromBase64(a.contentBytes) : new Uint8Array();
      const size = typeof a.size === "number" ? a.size : bytes.length;
      files.push({ name: str(a.name) || "piece", type: str(a.contentType) || "application/octet-stream", bytes, size });
    }
  }
  const recipients = (v: unknown) => list(v).map(address).filter((s) => s).join(", ");
  const record = {
    from: address(mail.from) || address(mail.sender),
    to: recipients(mail.toRecipients),
    cc: recipients(mail.ccRecipients),
    date: minutes(mail.receivedDateTime),
    subject: str(mail.subject),
    body: str(obj(mail.body).content).replace(/\r\n/g, "\n").trim(),
    files,
  };
  const rendered = await renderMail(record, (f) => (f.bytes.length ? readAttachmentMarkdown(f) : null), "MAIL OUTLOOK");
  return rendered.markdown;
}

async function graphEvents(call: ConnectorCall, args: Json): Promise<string> {
  const [start, end] = dateRange(args);
  const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
  const path =
    `/me/calendarView?startDateTime=${start.toISOString()}&endDateTime=${end.toISOString()}` +
    "&$top=100&$orderby=start/dateTime&$select=subject,start,end,isAllDay,location,organizer";
  const items = list(obj(parseConnectorReply(await get(call, "graph", path, { Prefer: `outlook.timezone="${zone}"` }))).value).map(obj);
  const rows = items.map((e) => {
    const startAt = str(obj(e.start).dateTime);
    return [
      e.isAllDay === true ? `${startAt.slice(0, 10)} (journée)` : minutes(startAt),
      minutes(obj(e.end).dateTime),
      e.subject,
      obj(e.location).displayName,
      address(obj(e.organizer)),
    ];
  });
  return markdownTable(["Début", "Fin", "Objet", "Lieu", "Organisateur"], rows, "Aucun événement sur la période.");
}

async function graphFileSearch(call: ConnectorCall, args: Json): Promise<string> {
  const q = requireArg(args, "q").replace(/'/g, "''");
  const path = `/me/drive/root/search(q='${encode(q)}')?$top=25&$select=id,name,size,lastModifiedDateTime,file,folder`;
  const items = list(obj(parseConnectorReply(await get(call, "graph", path))).value).map(obj);
  const rows = items.map((f) => [f.name, f.folder ? "dossier" : obj(f.file).mimeType, f.size, minutes(f.lastModifiedDateTime), f.id]);
  return markdownTable(["Nom", "Type", "Taille", "Modifié", "id"], rows, "Aucun fichier trouvé.");
}

async function graphFileRead(call: ConnectorCall, args: Json): Promise<string> {
  const raw = requireArg(args, "id");
  const id = encode(raw);
  const meta = obj(parseConnectorReply(await get(call, "graph", `/me/drive/items/${id}?$select=id,name,size,file,folder`)));
  const name = str(meta.name) || raw;
  if (meta.folder) throw new ConnectorError(`« ${name} » est un dossier`);
  const big = tooLarge(name, meta.size);
  if (big) throw big;
  return bytesToText(name, str(obj(meta.file).mimeType), connectorReplyBytes(await get(call, "graph", `/me/drive/items/${id}/content`)));
}

const RUNNERS: Record<Provider, Record<string, (call: ConnectorCall, args: Json) => Promise<string>>> = {
  graph: { mail_search: graphMailSearch, mail_read: graphMailRead, events: graphEvents, file_search: graphFileSearch, file_read: graphFileRead },
  google: {
    events: googleEvents,
    file_search: googleFileSearch,
    file_read: googleFileRead,
    mail_search: async () => {
      throw new ConnectorError(GMAIL_TEXT);
    },
    mail_read: async () => {
      throw new ConnectorError(GMAIL_TEXT);
    },
  },
};

export async function runConnectorTool(
  args: Json,
  call: ConnectorCall = connectorCall,
  status: ConnectorStatusRead = connectorStatus,
  login: ConnectorLogin = (p) => connectorLogin(p),
): Promise<string> {
  const action = typeof args.action === "string" ? args.action : "";
  const given = args.provider;
  if (given != null && !PROVIDERS.includes(given as Provider)) throw new ConnectorError("provider : graph | google");
  const provider = given as Provider | undefined;
  if (action === "status") {
    const statuses = await Promise.all((provider ? [provider] : [...PROVIDERS]).map((p) => status(p)));
    return statuses.map(connectorStatusLine).join("\n");
  }
  if (!provider) throw new ConnectorError("provider requis (graph | google)");
  if (action === "connect") return connectorStatusLine(await login(provider));
  const run = ACTIONS[provider].includes(action) ? RUNNERS[provider][action] : undefined;
  if (!run) throw new ConnectorError(`action : status | connect | ${ACTIONS[provider].join(" | ")}`);
  const current = await status(provider);
  if (!current.connected) {
    const line = connectorStatusLine(current).slice(2);
    throw new ConnectorError(current.configured ? `${line} — l'utilisateur doit d'abord connecter ce compte` : line);
  }
  return run(call, args);
}

/** The dispatcher's executor: the tool's text, or its failure as the tool's error. */
export async function connectorTool({ input }: ExecutorArgs): Promise<ToolOutcome> {
  try {
    return { output: await runConnectorTool(input), isError: false };
  } catch (err) {
    return failure(err instanceof Error ? err.message : String(err));
  }
}
