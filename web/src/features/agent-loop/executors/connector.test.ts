import { describe, expect, it } from "vitest";
import {
  ConnectorError,
  dateRange,
  formatSize,
  markdownTable,
  runConnectorTool,
  type ConnectorCallRequest,
  type ConnectorReply,
  type ConnectorStatus,
} from "./connector";

const connected = (provider: string): ConnectorStatus => ({ provider, configured: true, connected: true, account: `${provider}@example.com`, scopes: "s" });
const json = (value: unknown, status = 200, retry_after: string | null = null): ConnectorReply => ({
  status,
  content_type: "application/json; charset=utf-8",
  retry_after,
  text: JSON.stringify(value),
  body_b64: null,
});
const bytes = (text: string, content_type: string): ConnectorReply => ({
  status: 200,
  content_type,
  retry_after: null,
  text: null,
  body_b64: btoa(text),
});

/** The back end as a script: answers by path prefix, records every call. */
function backEnd(answers: Array<[string, ConnectorReply]>, statuses: Record<string, ConnectorStatus> = {}) {
  const calls: Array<{ provider: string; request: ConnectorCallRequest }> = [];
  const call = async (provider: string, request: ConnectorCallRequest) => {
    calls.push({ provider, request });
    const hit = answers.find(([prefix]) => request.path.startsWith(prefix));
    if (!hit) throw new Error(`unscripted ${request.path}`);
    return hit[1];
  };
  const status = async (p: string) => statuses[p] ?? connected(p);
  const logins: string[] = [];
  const login = async (p: string) => {
    logins.push(p);
    return connected(p);
  };
  const run = (args: Record<string, unknown>) => runConnectorTool(args, call, status, login);
  return { calls, run, logins };
}

describe("connector tool", () => {
  it("checks providers and actions before any call", async () => {
    const b = backEnd([], {
      graph: { provider: "graph", configured: true, connected: false, account: "", scopes: "" },
      google: { provider: "google", configured: false, connected: false, account: "", scopes: "" },
    });
    await expect(b.run({ action: "events", provider: "outlook" })).rejects.toThrow("provider : graph | google");
    await expect(b.run({ action: "events" })).rejects.toThrow("provider requis (graph | google)");
    await expect(b.run({ action: "write", provider: "google" })).rejects.toThrow(
      "action : status | connect | events | file_search | file_read | mail_search | mail_read",
    );
    await expect(b.run({ action: "events", provider: "graph" })).rejects.toThrow(
      "graph — Microsoft (Outlook, Calendrier, OneDrive) : non connecté (action connect : page de connexion du fournisseur) — l'utilisateur doit d'abord connecter ce compte",
    );
    await expect(b.run({ action: "events", provider: "google" })).rejects.toThrow(
      /^google — Google \(Agenda, Drive\) : non inscrit \(identifiant client absent : inscription de l'app à faire\)$/,
    );
    expect(await b.run({ action: "status" })).toBe(
      "- graph — Microsoft (Outlook, Calendrier, OneDrive) : non connecté (action connect : page de connexion du fournisseur)\n" +
        "- google — Google (Agenda, Drive) : non inscrit (identifiant client absent : inscription de l'app à faire)",
    );
    expect(b.calls).toEqual([]);
  });

  it("connects through the login and mails only through graph", async () => {
    const b = backEnd([]);
    expect(await b.run({ action: "connect", provider: "google" })).toBe("- google — Google (Agenda, Drive) : connecté (google@example.com), droits : s");
    expect(b.logins).toEqual(["google"]);
    await expect(b.run({ action: "mail_search", provider: "google" })).rejects.toThrow(
      "Gmail non connecté (droit restreint non demandé) : mails via graph seulement",
    );
  });

  it("searches mail with the query encoded, or the latest without one", async () => {
    const b = backEnd([
      [
        "/me/messages",
        json({
          value: [
            { id: "AA=|1", receivedDateTime: "2026-05-04T09:15:00Z", from: { emailAddress: { name: "Léa", address: "lea@x.fr" } }, subject: "Devis | mai" },
            { id: "B2", receivedDateTime: "2026-05-03T08:00:00Z", sender: { emailAddress: { address: "n@x.fr" } }, subject: "  deux\n lignes " },
          ],
        }),
      ],
    ]);
    expect(await b.run({ action: "mail_search", provider: "graph", q: 'devis "mai" & co*' })).toBe(
      [
        "| Reçu | De | Objet | id |",
        "| --- | --- | --- | --- |",
        "| 2026-05-04 09:15 | Léa <lea@x.fr> | Devis ¦ mai | AA=¦1 |",
        "| 2026-05-03 08:00 | n@x.fr | deux lignes | B2 |",
      ].join("\n"),
    );
    expect(b.calls[0]!.request).toEqual({
      method: "GET",
      path: "/me/messages?$top=25&$select=id,receivedDateTime,from,sender,subject&$search=%22devis%20mai%20%26%20co%22",
    });
    await b.run({ action: "mail_search", provider: "graph", q: '"**"' });
    expect(b.calls[1]!.request.path).toBe("/me/messages?$top=25&$select=id,receivedDateTime,from,sender,subject&$orderby=receivedDateTime%20desc");
  });

  it("reads a mail and its attachments, listing them without content when they are too large", async () => {
    const message = json({
      subject: "Contrat",
      from: { emailAddress: { name: "Léa", address: "lea@x.fr" } },
      toRecipients: [{ emailAddress: { address: "a@x.fr" } }, { emailAddress: { name: "B", address: "b@x.fr" } }],
      ccRecipients: [],
      receivedDateTime: "2026-05-04T09:15:00Z",
      body: { content: "Bonjour,\r\nvoici.\r\n" },
      hasAttachments: true,
    });
    const attachments = json({
      value: [
        { name: "notes.csv", contentType: "text/csv", size: 8, contentBytes: btoa("a,b\n1,2\n") },
        { name: "logo.png", contentType: "image/png", isInline: true, contentBytes: "AA==" },
      ],
    });
    const b = backEnd([
      ["/me/messages/id%2F1/attachments", attachments],
      ["/me/messages/id%2F1?", message],
    ]);
    const md = await b.run({ action: "mail_read", provider: "graph", id: "id/1" });
    expect(md).toContain("- **De** : Léa <lea@x.fr>");
    expect(md).toContain("- **À** : a@x.fr, B <b@x.fr>");
    expect(md).toContain("Bonjour,\nvoici.");
    expect(md).toContain("## PJ 1 — notes.csv");
    expect(md).not.toContain("logo.png");
    expect(b.calls[0]!.request.headers).toEqual({ Prefer: 'outlook.body-content-type="text"' });

    let first = true;
    const calls: string[] = [];
    const tooBig = async (_p: string, r: ConnectorCallRequest) => {
      calls.push(r.path);
      if (r.path.includes("/attachments")) {
        if (first) {
          first = false;
          throw new Error("réponse trop grande (> 8 Mo)");
        }
        return json({ value: [{ name: "gros.pdf", contentType: "application/pdf", size: 9_000_000 }] });
      }
      return message;
    };
    const listed = await runConnectorTool({ action: "mail_read", provider: "graph", id: "id/1" }, tooBig, async (p) => connected(p));
    expect(calls.at(-1)).toBe("/me/messages/id%2F1/attachments?$select=name,contentType,size,isInline");
    expect(listed).toContain("gros.pdf");
    expect(listed).toContain("8.6 Mo");
  });

  it("turns provider errors into their text, with the wait asked", async () => {
    const b = backEnd([["/me/messages", json({ error: { code: "TooManyRequests", message: "Slow down" } }, 429, "30")]]);
    await expect(b.run({ action: "mail_search", provider: "graph" })).rejects.toThrow(
      "erreur 429 (TooManyRequests : Slow down) — réessayer dans 30 s, pas avant",
    );
    const g = backEnd([["/drive/v3/files", { status: 403, content_type: "text/html", retry_after: null, text: "<html>", body_b64: null }]]);
    await expect(g.run({ action: "file_search", provider: "google", q: "x" })).rejects.toThrow(/^erreur 403$/);
    const e = backEnd([["/calendar", json({ error: "invalid_request" }, 400)]]);
    await expect(e.run({ action: "events", provider: "google" })).rejects.toBeInstanceOf(ConnectorError);
  });

  it("lists events of both providers over the date range", async () => {
    const g = backEnd([
      [
        "/calendar/v3/calendars/primary/events",
        json({
          items: [
            { summary: "Congé", start: { date: "2026-05-04" }, end: { date: "2026-05-05" } },
            { summary: "Revue", start: { dateTime: "2026-05-04T10:00:00+02:00" }, end: { dateTime: "2026-05-04T11:00:00+02:00" }, location: "Salle 2", organizer: { email: "o@x.fr" } },
          ],
        }),
      ],
    ]);
    const table = await g.run({ action: "events", provider: "google", from: "2026-05-04", to: "2026-05-06" });
    expect(table.split("\n").slice(2)).toEqual([
      "| 2026-05-04 (journée) | 2026-05-05 (journée) | Congé |  |  |",
      "| 2026-05-04 10:00 | 2026-05-04 11:00 | Revue | Salle 2 | o@x.fr |",
    ]);
    const start = new Date(2026, 4, 4).toISOString();
    const end = new Date(2026, 4, 6).toISOString();
    expect(g.calls[0]!.request.path).toBe(
      `/calendar/v3/calendars/primary/events?timeMin=${encodeURIComponent(start)}&timeMax=${encodeURIComponent(end)}` +
        "&singleEvents=true&orderBy=startTime&maxResults=100&fields=items(summary,start,end,location,organizer(email,displayName))",
    );
    const m = backEnd([["/me/calendarView", json({ value: [] })]]);
    expect(await m.run({ action: "events", provider: "graph", from: "2026-05-04" })).toBe("Aucun événement sur la période.");
    expect(m.calls[0]!.request.path).toBe(
      `/me/calendarView?startDateTime=${start}&endDateTime=${new Date(2026, 4, 11).toISOString()}&$top=100&$orderby=start/dateTime&$select=subject,start,end,isAllDay,location,organizer`,
    );
    expect(m.calls[0]!.request.headers!.Prefer).toMatch(/^outlook\.timezone=".+"$/);
    await expect(m.run({ action: "events", provider: "graph", from: "2026-05-04", to: "2026-05-04" })).rejects.toThrow("to doit suivre from");
    await expect(m.run({ action: "events", provider: "graph", from: "demain" })).rejects.toThrow("date illisible : demain");
  });

  it("searches and reads files: exports, folders, size limit, unknown kinds", async () => {
    const g = backEnd([
      ["/drive/v3/files?q=", json({ files: [{ id: "f1", name: "Budget", mimeType: "application/vnd.google-apps.spreadsheet", modifiedTime: "2026-05-01T12:30:00Z" }, { id: "d", name: "Dossier", mimeType: "application/vnd.google-apps.folder" }] })],
      ["/drive/v3/files/f1/export", bytes("a,b\n1,2\n", "text/csv")],
      ["/drive/v3/files/f1?", json({ id: "f1", name: "Budget", mimeType: "application/vnd.google-apps.spreadsheet" })],
      ["/drive/v3/files/form?", json({ id: "form", name: "Sondage", mimeType: "application/vnd.google-apps.form" })],
      ["/drive/v3/files/big?", json({ id: "big", name: "Gros.bin", mimeType: "application/octet-stream", size: String(8 * 1024 * 1024 + 1) })],
      ["/drive/v3/files/edge?alt=media", bytes("\u0001\u0002", "application/x-thing")],
      ["/drive/v3/files/edge?", json({ id: "edge", name: "Pile.bin", mimeType: "application/x-thing", size: String(8 * 1024 * 1024) })],
      ["/drive/v3/files/d?", json({ id: "d", name: "Dossier", mimeType: "application/vnd.google-apps.folder" })],
    ]);
    const found = await g.run({ action: "file_search", provider: "google", q: "l'an \\ 2026" });
    expect(found.split("\n")[2]).toBe("| Budget | application/vnd.google-apps.spreadsheet |  | 2026-05-01 12:30 | f1 |");
    expect(found.split("\n")[3]).toBe("| Dossier | dossier |  |  | d |");
    expect(g.calls[0]!.request.path).toBe(
      `/drive/v3/files?q=${encodeURIComponent("name contains 'l\\'an \\\\ 2026' and trashed = false")}&pageSize=25&fields=files(id,name,mimeType,size,modifiedTime)`,
    );
    expect(await g.run({ action: "file_read", provider: "google", id: "f1" })).toContain("1");
    expect(g.calls.at(-1)!.request.path).toBe("/drive/v3/files/f1/export?mimeType=text%2Fcsv");
    await expect(g.run({ action: "file_read", provider: "google", id: "form" })).rejects.toThrow(
      "« Sondage » (application/vnd.google-apps.form) : format Google non exportable",
    );
    await expect(g.run({ action: "file_read", provider: "google", id: "big" })).rejects.toThrow("« Gros.bin » dépasse 8.0 Mo (8.0 Mo)");
    await expect(g.run({ action: "file_read", provider: "google", id: "d" })).rejects.toThrow("« Dossier » est un dossier");
    expect(await g.run({ action: "file_read", provider: "google", id: "edge" })).toBe("_(format non lu : application/x-thing, 2 o)_");
    await expect(g.run({ action: "file_read", provider: "google" })).rejects.toThrow("id requis pour cette action");

    const m = backEnd([
      ["/me/drive/root/search", json({ value: [{ id: "i1", name: "notes.md", size: 12, lastModifiedDateTime: "2026-05-02T07:00:00Z", file: { mimeType: "text/markdown" } }] })],
      ["/me/drive/items/i%201/content", bytes("# Notes", "text/markdown")],
      ["/me/drive/items/i%201?", json({ id: "i 1", name: "notes.md", size: 7, file: { mimeType: "text/markdown" } })],
    ]);
    expect((await m.run({ action: "file_search", provider: "graph", q: "l'an" })).split("\n")[2]).toBe("| notes.md | text/markdown | 12 | 2026-05-02 07:00 | i1 |");
    expect(m.calls[0]!.request.path).toBe("/me/drive/root/search(q='l''an')?$top=25&$select=id,name,size,lastModifiedDateTime,file,folder");
    expect(await m.run({ action: "file_read", provider: "graph", id: "i 1" })).toContain("Notes");
  });

  it("formats sizes, tables and ranges", () => {
    expect([formatSize(undefined), formatSize("x"), formatSize(1023), formatSize(1536), formatSize(8 * 1024 * 1024)]).toEqual(["", "", "1023 o", "1.5 ko", "8.0 Mo"]);
    expect(markdownTable(["a"], [], "vide")).toBe("vide");
    expect(markdownTable(["a", "b"], [[null, "x|y"]], "")).toBe("| a | b |\n| --- | --- |\n|  | x¦y |");
    const [start, end] = dateRange({}, new Date(2026, 4, 4, 15, 30));
    expect([start.getHours(), start.getDate(), end.getTime() - start.getTime()]).toEqual([0, 4, 7 * 86_400_000]);
  });
});
