import { describe, expect, it } from "vitest";
import {
  publicToolCatalogue,
  requiresApproval,
  singleEditFileTool,
  toolCatalogue,
  toolsForModel,
  usesMultiEditTool,
} from "./toolCatalogue";
import { sessionStateUpdateCall, OPERATION_REQUIRED, CONV_ID_REQUIRED } from "./sessionStateTool";

const ORDER = [
  "read_file", "read_image", "show_image", "create_zip", "deliver_artifact", "generate_image", "edit_file", "create_file",
  "list_files", "search_files", "peek", "write_file", "run_bash", "search_conversations", "read_conversation",
  "rename_conversation", "conversation_handover", "session_checkout", "session_state_read", "session_state_update",
  "session_state_clear", "read_skill", "read_provider_quotas", "open_project", "calendar", "contacts", "notes", "query_data",
  "open_settings", "read_product_docs", "read_context_settings", "update_context_settings", "read_app_settings",
  "update_app_settings", "self_screenshot", "ask_user", "connector", "checkout_report", "bash_bg_status", "schedule_wakeup",
  "welcome_mission_done", "devis_prepare", "ke_fix_gate", "ke_fix_finalize", "ke_fix_stop", "reviewer_reply",
  "tasklist_propose", "tasklist_check", "tasklist_add", "tasklist_note",
];

const editOf = (list: readonly { name: string }[]) => list.find((t) => t.name === "edit_file");

describe("catalogue", () => {
  it("holds the 42 tools in their fixed order, then the three repair tools", () => {
    expect(toolCatalogue.map((t) => t.name)).toEqual(ORDER);
  });

  it.each([
    ["gpt-5.1", false, "multi"],
    ["claude-sonnet-4-6", false, "single"],
    ["claude-sonnet-4-6", true, "multi"],
    ["gpt-50", false, "single"],
    ["my-gpt-5", false, "single"],
    ["vendor/gpt-5", false, "multi"],
    ["GPT-5.2", false, "multi"],
    ["GPT-5-mini", false, "multi"],
    ["gpt-4o", false, "single"],
  ] as const)("model %s with codex %s gets the %s-edit form", (model, codex, form) => {
    const list = toolsForModel(model, codex);
    expect(list).toHaveLength(50);
    expect(list[6]!.name).toBe("edit_file");
    expect(editOf(list) === singleEditFileTool).toBe(form === "single");
    expect(usesMultiEditTool(model, codex)).toBe(form === "multi");
  });

  it("gives the single-edit list without arguments", () => {
    expect(editOf(toolsForModel())).toBe(singleEditFileTool);
  });

  it("extends ask_user in the public form only", () => {
    const pub = publicToolCatalogue().find((t) => t.name === "ask_user")!;
    const base = toolCatalogue.find((t) => t.name === "ask_user")!;
    expect(pub.input_schema.required).toEqual(["question"]);
    expect(Object.keys(pub.input_schema.properties).at(-1)).toBe("gate");
    expect(pub.description).toBe(
      "Ask one multiple-choice question and wait for the answer. With `gate`, the buttons are imposed by the app: send `gate` content only, never `options`.",
    );
    expect(base.input_schema.required).toEqual(["question", "options"]);
    expect("gate" in base.input_schema.properties).toBe(false);
  });

  it.each([
    ["conversation_handover", []],
    ["session_checkout", []],
    ["session_state_read", []],
    ["session_state_clear", []],
    ["schedule_wakeup", []],
    ["read_provider_quotas", undefined],
    ["notes", undefined],
    ["read_product_docs", undefined],
    ["read_context_settings", undefined],
    ["read_app_settings", undefined],
    ["self_screenshot", undefined],
    ["welcome_mission_done", undefined],
    ["devis_prepare", undefined],
    ["peek", undefined],
  ])("%s has required %j", (name, required) => {
    const schema = toolCatalogue.find((t) => t.name === name)!.input_schema;
    expect("required" in schema).toBe(required !== undefined);
    if (required) expect(schema.required).toEqual(required);
  });

  it("keeps the keys of a definition and of its schema in wire order", () => {
    const t = toolCatalogue.find((x) => x.name === "read_file")!;
    expect(Object.keys(t)).toEqual(["name", "description", "input_schema"]);
    expect(Object.keys(t.input_schema)).toEqual(["type", "properties", "required"]);
    const cal = toolCatalogue.find((x) => x.name === "calendar")!.input_schema.properties;
    expect(cal.ids).toEqual({ type: "array" });
    expect(cal.events!.items).toEqual({ type: "object", properties: { title: { type: "string" }, start: { type: "string" } }, required: ["title", "start"] });
  });

  it("asks approval for exactly the fifteen names", () => {
    const names = ["edit_file", "create_file", "create_zip", "write_file", "run_bash", "build", "update_context_settings", "update_app_settings", "generate_image", "spawn_agent", "agent_send", "open_project", "calendar", "contacts", "notes"];
    for (const n of names) expect(requiresApproval(n)).toBe(true);
    expect(toolCatalogue.filter((t) => requiresApproval(t.name))).toHaveLength(12);
    expect(requiresApproval("read_file")).toBe(false);
  });
});

describe("session_state_update calls", () => {
  it.each([
    [{ operation: "add_todo", text: "x" }, "c", { command: "session_state_update", args: { convId: "c", op: { operation: "add_todo", text: "x" } } }],
    [{ operation: "handover_plan_validate", expected_revision: 3, text: "ignoré" }, "c", { command: "handover_plan_update", args: { convId: "c", op: { operation: "validate", expected_revision: 3 } } }],
    [{ operation: "handover_plan_autre" }, "c", { command: "handover_plan_update", args: { convId: "c", op: { operation: "validate", expected_revision: undefined } } }],
    [{ operation: "handover_plan_update_section", section: "remaining", value: "v", expected_revision: 2 }, "c", { command: "handover_plan_update", args: { convId: "c", op: { operation: "update_section", section: "remaining", value: "v", expected_revision: 2 } } }],
    [{ operation: "" }, "c", { error: OPERATION_REQUIRED }],
    [{ operation: "handover_plan_initialize" }, undefined, { error: CONV_ID_REQUIRED }],
  ])("%j", (input, conv, expected) => {
    expect(sessionStateUpdateCall(input, conv)).toEqual(expected);
  });
});
