// The connectors section's pure parts: the saved database connections as `db_test` lists and
// tests them, the form's request, and the connector switches.
import { settings } from "$lib/settings";
import type { ConnSummary, DbKind, DbTestReport, DbTlsMode } from "$features/agent-loop";

export type { DbKind, DbTestReport } from "$features/agent-loop";
export type TlsMode = DbTlsMode;
export type DbConnection = ConnSummary;

export interface DbForm {
  kind: DbKind;
  name: string;
  host: string;
  port: number;
  database: string;
  user: string;
  password: string;
  tls: TlsMode;
}

export const emptyDbForm = (): DbForm => ({ kind: "postgres", name: "", host: "", port: 5432, database: "", user: "", password: "", tls: "verify" });

export const TLS_LABELS: Record<TlsMode, string> = { verify: "TLS vérifié", require: "TLS non vérifié", disable: "sans TLS" };

/** The `db_test` arguments of "Tester et enregistrer": the id is the name trimmed and lower-cased. */
export function dbTestArgs(form: DbForm): { id: string; conn: Record<string, unknown> } {
  return {
    id: form.name.trim().toLowerCase(),
    conn: {
      kind: form.kind,
      host: form.host,
      port: Number(form.port) || 5432,
      database: form.database,
      user: form.user,
      tls: form.tls,
      password: form.password ? form.password : null,
    },
  };
}

export const connectionSummary = (c: DbConnection): string =>
  (c.kind === "databricks" ? `Databricks · ${c.host} · entrepôt ${c.database}` : `${c.user}@${c.host}:${c.port}/${c.database} · ${TLS_LABELS[c.tls] ?? c.tls}`) +
  (c.privileged_confirmed ? " · rôle privilégié autorisé" : "");

/** The status line after a test: the server, who and where, how long, and a warning when writes are possible. */
export function testedLine(tested: NonNullable<DbTestReport["tested"]>): string {
  const parts = [`✓ ${tested.server}`, `${tested.user}@${tested.database}`, `${tested.ms} ms`];
  const privileges = tested.privileges ?? [];
  // A postgres_fdw mapping alone holds back only the statements that reach a foreign table.
  const consentFor = privileges.every((p) => p === "postgres_fdw") ? "les tables postgres_fdw qu'après accord" : "qu'après accord";
  if (privileges.length) parts.push(`⚠ rôle privilégié (${privileges.join(", ")}) : pas en lecture seule de fait, l'agent n'y lit ${consentFor}`);
  else if (!tested.read_only) parts.push(tested.server.startsWith("Databricks") ? "⚠ droits du compte : SELECT seul conseillé" : "⚠ session non lecture seule");
  if (tested.note) parts.push(`ℹ ${tested.note}`);
  return parts.join(" · ");
}

export const unreadableLine = (report: Partial<DbTestReport>): string => (report.unreadable ?? []).map((u) => `⚠ ${u}`).join(" · ");

export type ConnectorId = string;

const connectorKey = (id: ConnectorId, what: "enabled" | "autoAccept") => `zentrova.connector.${id}.${what}`;

export const connectorEnabled = (id: ConnectorId): boolean => settings.getItem(connectorKey(id, "enabled")) !== "false";
export const connectorAutoAccept = (id: ConnectorId): boolean => settings.getItem(connectorKey(id, "autoAccept")) !== "false";

/** Switching a connector on also lets its calls through without asking. */
export function setConnectorEnabled(id: ConnectorId, on: boolean): void {
  settings.setItem(connectorKey(id, "enabled"), on ? "true" : "false");
  if (on) settings.setItem(connectorKey(id, "autoAccept"), "true");
}

export const setConnectorAutoAccept = (id: ConnectorId, on: boolean): void => settings.setItem(connectorKey(id, "autoAccept"), on ? "true" : "false");

export interface ConnectorStatus {
  provider: string;
  configured: boolean;
  connected: boolean;
  account?: string | null;
}
