// What the approval card shows for a tool call: its title, its body kind, the label of its
// "always" button, and the connector wording.
import { ONE_SHOT_TOOLS } from "$features/agent-guards";
import type { LoopToolCall } from "$features/agent-loop";
import { isOfficeEditCall } from "$features/output-tools";

export const isSettingsTool = (name: string): boolean => ONE_SHOT_TOOLS.has(name);

/** Tools whose details stay visible inside the approval frame. */
// A shell command is among them: the user must read the exact command before answering.
export const FRAMED_DETAIL_TOOLS = new Set(["edit_file", "create_file", "read_file", "update_app_settings", "generate_image", "spawn_agent", "agent_send", "run_bash"]);

const CONNECTORS = new Set(["calendar", "contacts", "notes"]);

export const isMailDraft = (call: Pick<LoopToolCall, "name" | "input">): boolean =>
  call.name === "write_file" && typeof call.input.path === "string" && /\.eml$/i.test(call.input.path);

/** A `write_file` that edits an existing Word or Excel file in place. */
export const isInPlaceOfficeWrite = (call: Pick<LoopToolCall, "name" | "input">): boolean => call.name === "write_file" && isOfficeEditCall(call.input);

export const isConnectorCall = (call: Pick<LoopToolCall, "name" | "input">): boolean => CONNECTORS.has(call.name) || isMailDraft(call);

/** The connector's title and verb phrase, or null for other calls. */
export function connectorWording(call: Pick<LoopToolCall, "name" | "input">): { title: string; verb: string } | null {
  if (isMailDraft(call)) return { title: "Créer ce brouillon dans Mail", verb: "créer un brouillon dans Mail" };
  if (call.name === "contacts") return { title: "Lire tes contacts", verb: "lire tes contacts" };
  if (call.name === "notes") return { title: "Lire tes notes", verb: "lire tes notes" };
  if (call.name !== "calendar") return null;
  const target = Array.isArray(call.input.reminders) ? "tes rappels" : "ton agenda";
  if (call.input.action === "add") return { title: `Ajouter à ${target}`, verb: `ajouter à ${target}` };
  if (call.input.action === "delete") return { title: `Supprimer dans ${target}`, verb: `supprimer dans ${target}` };
  return { title: `Lire ${target}`, verb: `lire ${target}` };
}

/** The card's title; null for `run_bash`, whose card has none. */
export function approvalTitle(call: Pick<LoopToolCall, "name" | "input">, stepCount = 0): string | null {
  const connector = connectorWording(call);
  switch (call.name) {
    case "run_bash":
      return null;
    case "edit_file":
      return stepCount > 1 ? `Autoriser ${stepCount} éditions groupées ?` : "Autoriser l'édition de fichier ?";
    case "create_file":
      return "Autoriser la création de fichier ?";
    case "read_file":
      return "Autoriser la lecture de ce fichier ?";
    case "update_app_settings":
      return "Autoriser ce changement de réglage ?";
    case "generate_image":
      return "Autoriser cette génération d’image ?";
    case "spawn_agent":
      return "Lancer un sous-agent ?";
    case "agent_send":
      return "Écrire au sous-agent ?";
  }
  if (isInPlaceOfficeWrite(call)) return "Autoriser la modification du fichier ?";
  if (connector) return `${connector.title} ?`;
  if (isSettingsTool(call.name)) return "Autoriser la modification des réglages ?";
  return `Autoriser ${call.name} ?`;
}

export function alwaysLabel(name: string): string {
  if (name === "run_bash") return "Toujours cette commande exacte (script entier)";
  if (name === "edit_file" || name === "create_file") return "Toujours ce fichier";
  return "Toujours cet appel";
}

/** The command an "always" answer would cover, named beside its label; null for other tools. */
export function alwaysCommand(call: Pick<LoopToolCall, "name" | "input">): string | null {
  if (call.name !== "run_bash") return null;
  return typeof call.input.command === "string" ? call.input.command : "";
}

/** Whether the details block is drawn: always outside a frame, in one only for some tools. */
export const showsDetails = (call: Pick<LoopToolCall, "name" | "input">, framed: boolean): boolean =>
  !framed || isMailDraft(call) || isInPlaceOfficeWrite(call) || isSettingsTool(call.name) || FRAMED_DETAIL_TOOLS.has(call.name);

export const PREVIEW_LINES = 30;

/** The first 30 lines of a new file, and how many more there are. */
export function previewLines(content: string, all: boolean): { shown: string[]; remaining: number; total: number } {
  // A final line feed ends the last line; it does not start another one.
  const lines = (content.endsWith("\n") ? content.slice(0, -1) : content).split("\n");
  const shown = all ? lines : lines.slice(0, PREVIEW_LINES);
  return { shown, remaining: lines.length - shown.length, total: lines.length };
}

const cut = (text: string, max: number) => (text.length > max ? `${text.slice(0, max)}…` : text);

/** The line of a sub-agent call: title (or agent id, or "sans titre") and model, then its brief. */
export function agentCallLines(call: Pick<LoopToolCall, "name" | "input">): { head: string; brief: string } {
  const input = call.input;
  const title =
    typeof input.title === "string" && input.title
      ? input.title
      : call.name === "agent_send" && typeof input.agent_id === "string"
        ? input.agent_id
        : "sans titre";
  const head = typeof input.model === "string" && input.model ? `${title} · ${input.model}` : title;
  const text = typeof input.brief === "string" ? input.brief : typeof input.text === "string" ? input.text : "";
  return { head, brief: cut(text, 300) };
}

/** The mail draft summary: "Brouillon Mail · a@b + 2 · 1 PJ · non envoyé". */
export function mailDraftSummary(input: Record<string, unknown>): string {
  const to = Array.isArray(input.to) ? (input.to as unknown[]).map(String) : typeof input.to === "string" ? [input.to] : [];
  const attachments = Array.isArray(input.attachments) ? input.attachments.length : 0;
  const parts = ["Brouillon Mail"];
  if (to.length) parts.push(to.length > 1 ? `${to[0]} + ${to.length - 1}` : to[0]!);
  if (attachments) parts.push(`${attachments} PJ`);
  parts.push("non envoyé");
  return parts.join(" · ");
}

/** The card's two main choices in keyboard order. */
export const APPROVAL_CHOICES = ["reject", "allow_once"] as const;
