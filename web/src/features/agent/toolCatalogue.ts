// The tools offered to the model, in their fixed order, in the tool form of the Anthropic
// Messages API. Property order is wire order.

import { flavor } from "$lib/flavor";

export interface PropertySchema {
  type: "string" | "integer" | "number" | "boolean" | "array" | "object";
  description?: string;
  enum?: string[];
  items?: PropertySchema;
  properties?: Record<string, PropertySchema>;
  required?: string[];
  minimum?: number;
  minItems?: number;
  maxItems?: number;
}

export interface InputSchema {
  type: "object";
  properties: Record<string, PropertySchema>;
  required?: string[];
}

export interface ToolDefinition {
  name: string;
  description: string;
  input_schema: InputSchema;
}

const str = (description?: string): PropertySchema => (description ? { type: "string", description } : { type: "string" });
const int = (description?: string): PropertySchema => (description ? { type: "integer", description } : { type: "integer" });
const bool = (): PropertySchema => ({ type: "boolean" });
const num = (): PropertySchema => ({ type: "number" });
const en = (values: string[], description?: string): PropertySchema =>
  description ? { type: "string", description, enum: values } : { type: "string", enum: values };
const strList = (description?: string): PropertySchema =>
  description ? { type: "array", description, items: { type: "string" } } : { type: "array", items: { type: "string" } };
const rowList = (): PropertySchema => ({ type: "array", items: { type: "array", items: { type: "string" } } });
const objList = (properties: Record<string, PropertySchema>, required?: string[], description?: string): PropertySchema => {
  const items: PropertySchema = { type: "object", properties };
  if (required) items.required = required;
  return description ? { type: "array", description, items } : { type: "array", items };
};

function tool(name: string, description: string, properties: Record<string, PropertySchema>, required?: string[]): ToolDefinition {
  const input_schema: InputSchema = { type: "object", properties };
  if (required) input_schema.required = required;
  return { name, description, input_schema };
}

const BUDGET = "Context budget in tokens (default 6000, max 25000).";

// ---- Files, images and delivery ----

const readFile = tool(
  "read_file",
  "Read text, PDF, Office, ODF, iWork or mail as Markdown, by range, section or OCR.",
  {
    path: str(),
    ranges: str("Line ranges a_b;c_d, 1-based, inclusive, max 2000 lines. Alone."),
    offset: int(),
    limit: int(),
    heading_depth: int("Markdown: heading outline to this depth (1-6) instead of the body."),
    sections: strList("Markdown and documents: sections by heading path ('A > B') or title."),
    vision: bool(),
    allow_oversize_image: bool(),
    reason: str(),
    max_output_tokens: int(BUDGET),
  },
  ["path", "reason"],
);

const readImage = tool(
  "read_image",
  "Analyze an image privately. This does not display it to the user; use show_image when the user should see it.",
  { path: str(), allow_oversize_image: bool(), reason: str() },
  ["path", "reason"],
);

const showImage = tool(
  "show_image",
  "Display a local image inline to the user. Use only when requested or when the image is the intended deliverable.",
  { path: str(), caption: str() },
  ["path"],
);

const createZip = tool(
  "create_zip",
  "Create a portable ZIP archive from existing files inside the open project. This creates the archive but does not deliver or open it.",
  {
    path: str("Destination .zip path inside the open project."),
    files: strList("Existing source files inside the open project."),
    description: str(),
  },
  ["path", "files", "description"],
);

const deliverArtifact = tool(
  "deliver_artifact",
  "Deliver an existing HTML or ZIP file from the open project with explicit user actions. This does not create or automatically open the file.",
  { path: str(), description: str() },
  ["path"],
);

const generateImage = tool(
  "generate_image",
  "Generate one image with the user's provider; approval required, may incur charges. Tier draft first, detail for the final only. See tool:generate_image.",
  {
    prompt: str(),
    tier: en(["draft", "detail"]),
    size: en(["1024x1024", "1024x1536", "1536x1024"]),
    quality: en(["low", "medium", "high"]),
  },
  ["prompt"],
);

const editFileMulti = tool(
  "edit_file",
  "Replace exact text in an existing file. Several edits to the same file go in edits (one call).",
  {
    path: str(),
    description: str(),
    edits: objList({ old_str: str(), new_str: str(), replace_all: bool(), description: str() }, ["old_str", "new_str"]),
    old_str: str(),
    new_str: str(),
    replace_all: bool(),
  },
  ["path", "description"],
);

export const singleEditFileTool: ToolDefinition = tool(
  "edit_file",
  "Replace exact text in an existing file.",
  { path: str(), description: str(), old_str: str(), new_str: str(), replace_all: bool() },
  ["path", "description", "old_str", "new_str"],
);

const createFile = tool(
  "create_file",
  "Create a new file; fail if it exists. .pdf: Markdown content rendered as PDF.",
  { path: str(), content: str(), description: str() },
  ["path", "content", "description"],
);

const listFiles = tool(
  "list_files",
  "List files whose path below path matches a glob, newest first (100 by default, at most 500; a cut list says so). * and ? stay within a name, ** spans folders, {a,b} and [a-c] work; a pattern without / matches at any depth. Hidden, .gitignore'd and node_modules/dist/build/target folders are left out; links inside path are listed, never followed.",
  { pattern: str(), path: str(), limit: int(), include_dirs: bool(), case_sensitive: bool(), reason: str(), max_output_tokens: int(BUDGET) },
  ["reason"],
);

const searchFiles = tool(
  "search_files",
  "Search file contents below a folder or in one file; hits grouped by file with short excerpts. Same glob and exclusions as list_files; a binary file is searched up to its first NUL byte only. See tool:search_files.",
  {
    pattern: str(),
    glob: str(),
    path: str(),
    case_sensitive: bool(),
    max_results: int(),
    context_chars: int("Chars kept around each match (default and max 100)."),
    max_file_bytes: int(),
    reason: str(),
    max_output_tokens: int(BUDGET),
  },
  ["reason"],
);

const peek = tool("peek", "Show project instructions, docs and Git overview.", { reason: str(), force_read: bool() });

// ---- Office writer and shell ----

const writeFile = tool(
  "write_file",
  "Office file, format by extension. .xlsx/.csv: tables or a data file copy (source + ops). .docx/.pptx: from markdown (## = slide). .pdf: filled form (source + fields). .eml: unsent draft (macOS: Mail Drafts). .xlsx/.docx ops alone: edit in place. Absolute path if no project. See tool:write_file.",
  {
    path: str(),
    source: str(),
    sheets: objList({ name: str(), columns: strList(), rows: rowList() }, ["columns"]),
    ops: objList(
      {
        op: en(["add_column", "append_rows", "dedupe", "drop_columns", "set_cell", "add_sheet", "replace_text"]),
        sheet: str(),
        name: str(),
        formula: str(),
        rows: rowList(),
        columns: strList(),
        cell: str(),
        value: str(),
        find: str(),
        replace: str(),
      },
      ["op"],
    ),
    markdown: str(),
    title: str(),
    fields: { type: "object" },
    to: strList(),
    cc: strList(),
    attachments: strList(),
    overwrite: bool(),
  },
  ["path"],
);

const runBash = tool(
  "run_bash",
  "Run a shell command in the project (sandboxed on macOS and Linux), optionally in background.",
  { command: str(), timeout_ms: int(), background: bool(), wake_on_done: bool(), reason: str(), max_output_tokens: int(BUDGET) },
  ["command"],
);

// Only in the developer flavour: this product's own builds, as background jobs.
const buildTool = tool(
  "build",
  "Build or test Zentrova Desktop's own source repository in the background (wakes you when done). Other projects: run_bash.",
  {
    target: en(["check", "test", "dev", "local", "release", "fix"]),
    slot: int("Parallel build folder 1-99."),
    public: bool(),
    api_base: en(["prod"], "dev only: the maker's production API instead of the stand-in."),
    publish: bool(),
    test_filter: str("test only: ctest name regex."),
    reason: str(),
  },
  ["target"],
);

// ---- Conversations ----

const searchConversations = tool(
  "search_conversations",
  "Search local conversation history.",
  {
    query: str(),
    mode: en(["tokens", "substring", "regex"]),
    case_sensitive: bool(),
    scope: en(["all", "title", "body"]),
    max_results: int(),
    include_current: bool(),
    include_archived: bool(),
    reason: str(),
  },
  ["query"],
);

const readConversation = tool(
  "read_conversation",
  "Browse a conversation. How MANY messages: limit/offset. How MUCH of each: verbosity.",
  {
    conv_id: str(),
    verbosity: en(
      ["0_toolgroup", "1_toolsummary", "2_toolresult"],
      "Detail per message: 0 user/assistant only, 1 tool calls, 2 results (needs around_msg_idx).",
    ),
    around_msg_idx: int(),
    context_before: int(),
    context_after: int(),
    offset: int(),
    limit: int(),
    reason: str(),
  },
  ["conv_id"],
);

const renameConversation = tool("rename_conversation", "Rename the current conversation.", { title: str() }, ["title"]);
const conversationHandover = tool("conversation_handover", "Pass the current work to a new conversation.", {}, []);

// ---- Session ----

const sessionCheckout = tool(
  "session_checkout",
  "Report a session checkout in one call.",
  {
    action: en(["report"]),
    session_name: str(),
    tags: strList(),
    summary: strList(),
    actions: objList(
      {
        status: en(["done", "in_progress", "not_done"]),
        type: en(["feature", "fix", "refactor", "test", "doc", "other"]),
        description: str(),
        files: strList(),
      },
      ["status", "type", "description"],
    ),
    test_instructions: strList(),
    next_steps: objList({ description: str(), doc_path: str() }, ["description"]),
    session_complete: bool(),
    skip_git_check: bool(),
  },
  [],
);

const sessionStateRead = tool("session_state_read", "Read state.", {}, []);

const sessionStateUpdate = tool(
  "session_state_update",
  "Update Session state or its shared handover plan atomically.",
  {
    operation: en([
      "set_field",
      "add_commit",
      "add_todo",
      "mark_todo_done",
      "remove_todo",
      "add_reference",
      "remove_reference",
      "add_note",
      "remove_note",
      "handover_plan_initialize",
      "handover_plan_update_section",
      "handover_plan_validate",
    ]),
    field: en(["sujet", "bug", "fix", "nom", "phase"]),
    value: str(),
    hash: str(),
    subject: str(),
    text: str(),
    path: str(),
    note: str(),
    index: int(),
    done: bool(),
    allow_back: bool(),
    context: str(),
    completed: str(),
    remaining: str(),
    section: en(["context", "completed", "remaining"]),
    expected_revision: { type: "integer", minimum: 1 },
  },
  ["operation"],
);

const sessionStateClear = tool("session_state_clear", "Clear Session state.", {}, []);

// ---- Application ----

const readSkill = tool("read_skill", "Load catalog skill; user-only refused.", { name: str(), arguments: str() }, ["name"]);
const readProviderQuotas = tool(
  "read_provider_quotas",
  "Read usage quotas of the active account and provider, or why they are unavailable.",
  {},
);
const openProject = tool(
  "open_project",
  "Open a folder as this tab's project; the user approves every call. See tool:open_project.",
  { path: str("Absolute or ~/ folder path.") },
  ["path"],
);
const calendar = tool(
  "calendar",
  "User's calendar and Apple reminders: add, list, delete by id. See tool:calendar.",
  {
    action: en(["add", "list", "delete"]),
    events: objList({ title: str(), start: str() }, ["title", "start"]),
    ids: { type: "array" },
    reminders: { type: "array" },
  },
  ["action"],
);
const contacts = tool(
  "contacts",
  "User's Apple contacts, read-only: search by name, email or phone. See tool:contacts.",
  { query: str() },
  ["query"],
);
const notes = tool(
  "notes",
  "User's Apple Notes, read-only: query (titles) or id. Asked to write: offer options, wait. See tool:notes.",
  { query: str(), id: str() },
);
const queryData = tool(
  "query_data",
  "Read-only exact query on a .db/.parquet/.csv/.xlsx file. See tool:query_data.",
  { path: str(), query: { type: "object" } },
  ["path", "query"],
);
const openSettings = tool(
  "open_settings",
  "Show the user a setting, changing nothing. See tool:open_settings.",
  { setting: str("Setting or category id.") },
  ["setting"],
);
const readProductDocsTool = tool(
  "read_product_docs",
  "Read bundled Zentrova docs, or id tool:<name> for any tool's full sheet. Omit id for catalog. No project needed.",
  { id: str("Catalog reference id.") },
);
const readContextSettings = tool(
  "read_context_settings",
  "Read Zentrova context-file settings and the effective configuration for the open project.",
  {},
);
const updateContextSettings = tool(
  "update_context_settings",
  "Replace context files or ancestor scan names. Explicit approval even in Trust. Applies to new conversations.",
  {
    scope: en(["global", "project"], "Global default or open-project override."),
    files: objList({ path: str(), enabled: bool(), label: str() }, ["path", "enabled"], "Replacement list; omit to keep."),
    scan_names: str("Comma-separated ancestor filenames; empty disables; omit to keep."),
  },
  ["scope"],
);
const readAppSettings = tool(
  "read_app_settings",
  "Read Zentrova settings. Omit key for all values, allowed choices and defaults.",
  { key: str("Setting key; omit for all.") },
);
const updateAppSettings = tool(
  "update_app_settings",
  "Change a setting from read_app_settings. Rejects unknown keys/values. Explicit approval required even in Trust.",
  {
    key: str("Setting key, exactly as returned by read_app_settings."),
    value: str("New value as text: true/false, a number, or the enum/string value."),
  },
  ["key", "value"],
);
const selfScreenshot = tool("self_screenshot", "Capture the current Zentrova webview.", { reason: str() });
const askUser = tool(
  "ask_user",
  "Ask one multiple-choice question and wait for the answer.",
  {
    question: str(),
    options: { type: "array", minItems: 2, maxItems: 9, items: { type: "object", properties: { label: str(), image: str() }, required: ["label"] } },
  },
  ["question", "options"],
);

export const checkoutGateSchema: Record<string, PropertySchema> = {
  gate_kind: en(["checkout"], "Session checkout card."),
  branch: str(),
  date: str(),
  title: str("Session title, at most 50 chars."),
  tags: strList(),
  bug: str("Session summary, one line per action."),
  fix: str("Proposed actions, one per line."),
  files: strList(),
  refs: strList(),
  commits: strList(),
  next_steps: strList(),
};

// ---- Connected accounts, checkout, background jobs, onboarding, quote ----

const connector = tool(
  "connector",
  "Read the user's connected accounts: Outlook, OneDrive (graph), Google Drive, Calendar. See tool:connector.",
  {
    action: en(["status", "connect", "mail_search", "mail_read", "events", "file_search", "file_read"]),
    provider: en(["graph", "google"]),
    q: str(),
    id: str(),
    from: str(),
    to: str(),
  },
  ["action"],
);
const checkoutReport = tool(
  "checkout_report",
  "Report what a session checkout actually executed, on the same card.",
  {
    branch: str("Required in a git repo; omit only without git."),
    date: str(),
    title: str(),
    tags: strList(),
    fix: str("What was actually written and checked."),
    commits: strList(),
    next_steps: strList("What remains, omit if nothing."),
  },
  ["title"],
);
const keFixGate = tool(
  "ke_fix_gate",
  "Repair workflow card: mode start shows the start card with the reformulation, mode report the final report. Decision gates go through ask_user.",
  {
    mode: en(["start", "gate", "report"]),
    title: str(),
    subject: str(),
    reformulation: str(),
    tags: strList(),
    bug: str(),
    fix: str(),
    fix_details: str(),
    files: strList(),
    refs: strList(),
    test: str(),
    commits: strList(),
    branch: str(),
    version: str(),
    id8: str(),
    date: str(),
  },
  ["mode"],
);
const keFixFinalize = tool(
  "ke_fix_finalize",
  "Show the repair's final report and mark the conversation finished.",
  {
    title: str(),
    branch: str(),
    date: str(),
    tags: strList(),
    bug: str(),
    fix: str(),
    commits: strList(),
    next_steps: strList(),
  },
  ["title"],
);
const keFixStop = tool("ke_fix_stop", "Stop the repair on a blocker and ask the user what to do.", { reason: str() }, ["reason"]);
const reviewerReply = tool(
  "reviewer_reply",
  "Answer one reviewer of the repair through the repository's review script.",
  { role: en(["fond", "regressions", "securite", "regles", "generaliste", "gate", "ui"]), message: str() },
  ["role", "message"],
);
const tasklistPropose = tool(
  "tasklist_propose",
  "ke-auto: propose the objective's task list for the user to validate.",
  { objective: str(), tasks: objList({ num: int(), text: str(), recurring: bool() }, ["num", "text"]) },
  ["objective", "tasks"],
);
const tasklistCheck = tool("tasklist_check", "ke-auto: check (or uncheck) one task by its number.", { num: int(), done: bool() }, ["num", "done"]);
const tasklistAdd = tool("tasklist_add", "ke-auto: add one task to the list.", { text: str(), num: int(), recurring: bool() }, ["text"]);
const tasklistNote = tool("tasklist_note", "ke-auto: add a note to the list.", { note: str() }, ["note"]);
const bashBgStatus = tool("bash_bg_status", "Read a background shell job status and output.", { id: str() }, ["id"]);
const scheduleWakeup = tool(
  "schedule_wakeup",
  "Schedule, inspect, replace or cancel one self-wakeup.",
  {
    reason: str(),
    wait_for_bg: bool(),
    delay_seconds: int(),
    status: bool(),
    cancel: bool(),
    cancel_token: str(),
    overwrite: str(),
  },
  [],
);
const welcomeMissionDone = tool("welcome_mission_done", "Mark the current onboarding mission complete.", {});
const devisPrepare = tool(
  "devis_prepare",
  "Prefill the quote form ('Création de devis' flow) with info found in the project. Call once; omit unknown fields; never write the quote files yourself.",
  {
    emetteur_nom: str(),
    emetteur_adresse: str(),
    emetteur_siret: str(),
    emetteur_contact: str(),
    client_nom: str(),
    client_adresse: str(),
    taux_tva: num(),
    conditions_paiement: str(),
    acompte: str(),
    delai_execution: str(),
    lignes: { type: "array", items: { type: "object", properties: { designation: str(), qte: num(), pu_ht: num() } } },
  },
);

function deepFreeze<T>(v: T): T {
  if (v && typeof v === "object") {
    for (const x of Object.values(v)) deepFreeze(x);
    Object.freeze(v);
  }
  return v;
}

export const toolCatalogue: readonly ToolDefinition[] = deepFreeze([
  readFile,
  readImage,
  showImage,
  createZip,
  deliverArtifact,
  generateImage,
  editFileMulti,
  createFile,
  listFiles,
  searchFiles,
  peek,
  writeFile,
  runBash,
  searchConversations,
  readConversation,
  renameConversation,
  conversationHandover,
  sessionCheckout,
  sessionStateRead,
  sessionStateUpdate,
  sessionStateClear,
  readSkill,
  readProviderQuotas,
  openProject,
  calendar,
  contacts,
  notes,
  queryData,
  openSettings,
  readProductDocsTool,
  readContextSettings,
  updateContextSettings,
  readAppSettings,
  updateAppSettings,
  selfScreenshot,
  askUser,
  connector,
  checkoutReport,
  bashBgStatus,
  scheduleWakeup,
  welcomeMissionDone,
  devisPrepare,
  // The repair workflow's tools, refused outside a repair session.
  keFixGate,
  keFixFinalize,
  keFixStop,
  reviewerReply,
  // The autonomous task-list mode's tools, refused outside that mode.
  tasklistPropose,
  tasklistCheck,
  tasklistAdd,
  tasklistNote,
]);
deepFreeze(singleEditFileTool);

const GATE_NOTE = " With `gate`, the buttons are imposed by the app: send `gate` content only, never `options`.";

function publicAskUser(def: ToolDefinition): ToolDefinition {
  return {
    name: def.name,
    description: def.description + GATE_NOTE,
    input_schema: {
      type: "object",
      properties: { ...def.input_schema.properties, gate: { type: "object", properties: checkoutGateSchema } },
      required: (def.input_schema.required ?? []).filter((r) => r !== "options"),
    },
  };
}

const publicList: readonly ToolDefinition[] = deepFreeze(
  toolCatalogue.map((t) => (t.name === "ask_user" ? publicAskUser(t) : t)),
);
const singleEditList: readonly ToolDefinition[] = Object.freeze(
  publicList.map((t) => (t.name === "edit_file" ? singleEditFileTool : t)),
);

export const publicToolCatalogue = (): readonly ToolDefinition[] => publicList;

export const usesMultiEditTool = (modelId = "", codex = false): boolean => codex || /(^|\/)gpt-5(?:[.\-]|$)/i.test(modelId);

const developerList = deepFreeze([...publicList, buildTool]);
const developerSingleEditList = deepFreeze([...singleEditList, buildTool]);

/** The tools sent to the model; the developer flavour adds the product's own `build`. */
export const toolsForModel = (modelId = "", codex = false): readonly ToolDefinition[] => {
  const multi = usesMultiEditTool(modelId, codex);
  if (flavor() === "developer") return multi ? developerList : developerSingleEditList;
  return multi ? publicList : singleEditList;
};

const APPROVAL = new Set([
  "edit_file",
  "create_file",
  "create_zip",
  "write_file",
  "run_bash",
  "build",
  "update_context_settings",
  "update_app_settings",
  "generate_image",
  "spawn_agent",
  "agent_send",
  "open_project",
  "calendar",
  "contacts",
  "notes",
]);
export const requiresApproval = (name: string): boolean => APPROVAL.has(name);

/** The five tools the worktree guard is asked about before they run. */
export const GUARDED_TOOLS: ReadonlySet<string> = new Set(["edit_file", "create_file", "create_zip", "write_file", "run_bash"]);
