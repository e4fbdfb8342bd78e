// Which tool calls the user must approve, what each answer grants, and the one-time run of a
// sandbox-blocked command outside the sandbox (never granted by trust mode).
import { invoke } from "$lib/bridge";
import { detectPlatform } from "$lib/keybindings";
import { readKey, writeKey } from "./storage";

export interface ApprovalCall {
  name: string;
  input: Record<string, unknown>;
}

export type ApprovalDecision = "allow_once" | "always" | "trust_session" | "reject" | { kind: "dry_run_failed"; error: string };

export interface ApprovalContext {
  convId?: string | null;
  projectPath?: string | null;
  /** The user's real Desktop, Documents and Download folders, from the shell's path service. */
  realDocumentFolders?: readonly string[];
}

export const TOOL_PERMISSIONS_KEY = "zentrova.toolPermissions";
export const TOOL_REJECTED_RESULT = "[Tool rejected by user]";

export const APPROVAL_TOOLS: ReadonlySet<string> = new Set([
  "edit_file", "create_file", "create_zip", "write_file", "run_bash", "build", "update_context_settings",
  "update_app_settings", "generate_image", "spawn_agent", "agent_send", "open_project", "calendar", "contacts", "notes",
]);
export const ONE_SHOT_TOOLS: ReadonlySet<string> = new Set([
  "update_context_settings", "update_app_settings", "generate_image", "open_project", "calendar", "contacts", "notes",
]);
const PATH_SIGNATURE_TOOLS = new Set(["edit_file", "create_file", "create_zip", "write_file"]);

const textField = (input: Record<string, unknown>, key: string): string => {
  const v = input[key];
  return typeof v === "string" ? v : "";
};

export function callSignature(call: ApprovalCall): string {
  if (PATH_SIGNATURE_TOOLS.has(call.name)) return `${call.name}:${textField(call.input, "path")}`;
  if (call.name === "run_bash") return `run_bash:${textField(call.input, "command")}`;
  return `${call.name}:default`;
}

interface Permissions {
  always: Record<string, true>;
  rejected: Record<string, true>;
}

function readPermissions(): Permissions {
  try {
    const parsed = JSON.parse(readKey(TOOL_PERMISSIONS_KEY) ?? "null") as Partial<Permissions> | null;
    const map = (v: unknown) => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, true>) : {});
    return { always: map(parsed?.always), rejected: map(parsed?.rejected) };
  } catch {
    return { always: {}, rejected: {} };
  }
}

function rememberAlways(signature: string): void {
  const p = readPermissions();
  p.always[signature] = true;
  if (!writeKey(TOOL_PERMISSIONS_KEY, JSON.stringify(p))) console.warn("[permissionRegistry] save failed:", signature);
}

/** Trimmed, forward slashes, the home folder written "~". */
export function normalizeApprovalPath(path: string): string {
  return path
    .trim()
    .replace(/\\/g, "/")
    .replace(/^(?:[A-Za-z]:\/Users\/[^/]+|\/Users\/[^/]+|\/home\/[^/]+)(?=\/|$)/, "~");
}

const approvedPaths = new Map<string, Set<string>>();
const droppedFiles = new Map<string, Set<string>>();

export function approvePathForConversation(convId: string, path: string): void {
  let set = approvedPaths.get(convId);
  if (!set) approvedPaths.set(convId, (set = new Set()));
  set.add(normalizeApprovalPath(path));
}

export function registerDroppedFile(convId: string, path: string): void {
  let set = droppedFiles.get(convId);
  if (!set) droppedFiles.set(convId, (set = new Set()));
  set.add(normalizeApprovalPath(path));
}

export function isDroppedFile(convId: string | null | undefined, path: string): boolean {
  return !!convId && !!droppedFiles.get(convId)?.has(normalizeApprovalPath(path));
}

const readFiles = new Map<string, Set<string>>();

/** A file the conversation's read_file read: it may then go out as a mail attachment. */
export function registerReadFile(convId: string, path: string): void {
  if (!convId) return;
  let set = readFiles.get(convId);
  if (!set) readFiles.set(convId, (set = new Set()));
  set.add(normalizeApprovalPath(path));
}

/** Read with consent, read by the file tool, or dropped into the conversation. */
export function isGrantedToConversation(convId: string | null | undefined, path: string): boolean {
  if (!convId) return false;
  const p = normalizeApprovalPath(path);
  return !!(droppedFiles.get(convId)?.has(p) || approvedPaths.get(convId)?.has(p) || readFiles.get(convId)?.has(p));
}

export function isApprovedPath(convId: string | null | undefined, path: string): boolean {
  return !!convId && !!approvedPaths.get(convId)?.has(normalizeApprovalPath(path));
}

export function resetApprovalsForTests(): void {
  approvedPaths.clear();
  droppedFiles.clear();
  readFiles.clear();
}

const DOCUMENT_EXTENSIONS = /\.(pdf|docx|doc|pptx|xlsx|xls|ods|odt|odp|csv|tsv|txt|md|rtf)$/i;
const HOME_DOCUMENT_FOLDER =
  /^(?:~|\/users\/[^/]+|\/home\/[^/]+|[a-z]:\/users\/[^/]+)\/(?:desktop|bureau|documents|downloads|téléchargements)(?:\/|$)/i;

export function isDocumentRead(call: ApprovalCall, realFolders: readonly string[] = []): boolean {
  if (call.name !== "read_file") return false;
  const raw = textField(call.input, "path");
  if (!raw) return false;
  const path = raw.replace(/\\/g, "/");
  if (path.split("/").includes("..")) return false;
  if (!DOCUMENT_EXTENSIONS.test(path)) return false;
  return isInUserFolder(path, realFolders);
}

/** Under the user's Desktop, Documents or Downloads folder: by name below the home folder, or below the resolved folders. */
export function isInUserFolder(rawPath: string, realFolders: readonly string[] = []): boolean {
  const path = rawPath.replace(/\\/g, "/");
  if (HOME_DOCUMENT_FOLDER.test(path)) return true;
  const lower = path.toLowerCase();
  return realFolders.some((f) => {
    const folder = f.replace(/\\/g, "/").replace(/\/*$/, "/").toLowerCase();
    return folder !== "/" && lower.startsWith(folder);
  });
}

function connectorAccepts(call: ApprovalCall): boolean {
  let kind: string | null = null;
  if (call.name === "calendar") kind = Array.isArray(call.input.reminders) ? "reminder" : "event";
  else if (call.name === "contacts") kind = "contact";
  else if (call.name === "notes") kind = "notes";
  if (!kind) return false;
  return readKey(`zentrova.connector.${kind}.autoAccept`) !== "false";
}

export interface ApprovalNeed {
  signature: string;
  oneShot: boolean;
  needsApproval: boolean;
}

export function needsApproval(call: ApprovalCall, context: ApprovalContext = {}): ApprovalNeed {
  const signature = callSignature(call);
  if (!context.projectPath && isDocumentRead(call, context.realDocumentFolders)) {
    const path = textField(call.input, "path");
    if (!isDroppedFile(context.convId, path) && !isApprovedPath(context.convId, path))
      return { signature, oneShot: true, needsApproval: true };
  }
  const oneShot = ONE_SHOT_TOOLS.has(call.name);
  const need =
    APPROVAL_TOOLS.has(call.name) && !connectorAccepts(call) && (oneShot || readPermissions().always[signature] !== true);
  return { signature, oneShot, needsApproval: need };
}

const isAccepting = (d: ApprovalDecision): boolean => typeof d === "string" && d !== "reject";

export function recordDecision(call: ApprovalCall, decision: ApprovalDecision, context: ApprovalContext = {}): void {
  if (!isAccepting(decision)) return;
  const { signature, oneShot } = needsApproval(call, context);
  if (decision === "always" && !oneShot && !(isDocumentRead(call, context.realDocumentFolders) && !context.projectPath))
    rememberAlways(signature);
  if (context.convId && (isDocumentRead(call, context.realDocumentFolders) || call.name === "write_file")) {
    const path = textField(call.input, "path");
    if (path) approvePathForConversation(context.convId, path);
  }
}

export const TRUST_SESSION_CARD = "🔓 **Trust session activé** — auto-approve jusqu'au prochain `/new` ou `/trust off`.";
export const TRUST_DEFAULT_HINT = "💡 Pour activer ce mode par défaut sur toutes les nouvelles conversations : `/trust default on`.";

export interface TrustHolder {
  trustMode: boolean;
}

export type PromptFn = (call: ApprovalCall) => Promise<ApprovalDecision>;

/**
 * The prompt contract: trust answers non-one-shot calls at once; a "trust_session" answer turns
 * trust on and counts as "allow_once"; lasting answers on one-shot calls count as "reject".
 */
export async function resolveApproval(
  call: ApprovalCall,
  need: ApprovalNeed,
  store: TrustHolder,
  prompt: PromptFn,
  addSystemCard: (text: string) => void,
  defaultTrustOn: boolean,
): Promise<ApprovalDecision> {
  if (store.trustMode && !need.oneShot) return "allow_once";
  const answer = await prompt(call);
  if (typeof answer !== "string") return answer;
  if (need.oneShot && (answer === "always" || answer === "trust_session")) return "reject";
  if (answer === "trust_session") {
    store.trustMode = true;
    addSystemCard(defaultTrustOn ? TRUST_SESSION_CARD : `${TRUST_SESSION_CARD}\n\n${TRUST_DEFAULT_HINT}`);
    return "allow_once";
  }
  return answer;
}

// --- sandbox escalation ---------------------------------------------------------------------

export type EscalationOutcome = { kind: "granted"; nonce: string | null } | { kind: "refused" } | { kind: "cancelled" } | { kind: "timeout" };

export const CONSENT_TIMEOUT_MS = 120_000;

/** The back end's sandbox verdict on a shell run. */
export interface SandboxBlock {
  kind: "network" | "filesystem_write" | "other";
  description: string;
  detail: string;
}

export interface EscalationRequest {
  command: string;
  projectPath: string;
  blocked: SandboxBlock;
}

export async function escalateSandbox(
  request: EscalationRequest,
  askUser: (blocked: SandboxBlock) => Promise<boolean>,
  askConsent: (command: string, projectPath: string) => Promise<string | null> = requestNoSandboxConsent,
): Promise<EscalationOutcome> {
  let switchOn = false;
  try {
    switchOn = (await invoke<boolean>("unsafe_bash_get_enabled")) === true;
  } catch {
    switchOn = false;
  }
  if (switchOn) return { kind: "granted", nonce: null };
  if (!(await askUser(request.blocked))) return { kind: "refused" };
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<"timeout">((resolve) => {
    timer = setTimeout(() => resolve("timeout"), CONSENT_TIMEOUT_MS);
  });
  try {
    const answer = await Promise.race([askConsent(request.command, request.projectPath), timeout]);
    if (answer === "timeout") return { kind: "timeout" };
    return answer ? { kind: "granted", nonce: answer } : { kind: "cancelled" };
  } finally {
    clearTimeout(timer);
  }
}

export async function requestNoSandboxConsent(command: string, projectPath: string): Promise<string | null> {
  const answer = await invoke<string | null>("request_no_sandbox_consent", { args: { command, project_path: projectPath } });
  return typeof answer === "string" ? answer : null;
}

export const UNSAFE_DISABLED_TEXT =
  "Bash hors sandbox désactivé. Ouvrez Settings > Avancé et activez « Bash hors sandbox » pour autoriser cette commande, puis re-essayez.";

// The one-time confirmation is the system's own dialog: macOS's there, the app's native one here.
const confirmationOf = (): string => (detectPlatform() === "mac" ? "Confirmation macOS" : "Confirmation système");

const NOT_GRANTED_REASON: Record<"refused" | "cancelled" | "timeout", () => string> = {
  refused: () => "Exécution hors sandbox refusée par l’utilisateur",
  cancelled: () => `${confirmationOf()} « Autorisation ponctuelle hors sandbox » annulée`,
  timeout: () =>
    `${confirmationOf()} « Autorisation ponctuelle hors sandbox » sans réponse après 120 s (fenêtre peut-être passée derrière les autres)`,
};

export function notGrantedPrefix(kind: "refused" | "cancelled" | "timeout"): string {
  return `⛔ ${NOT_GRANTED_REASON[kind]()} : commande NON relancée. Le résultat ci-dessous est celui de la tentative initiale dans la sandbox, pas d'une nouvelle exécution.\n\n`;
}
