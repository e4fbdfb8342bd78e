// Any provider family's dump in one neutral form: the system text, the tools, the messages as
// items, the response and the usage figures.
import type { DumpRecord } from "./client";
import { num, obj, optNum, str } from "./readers";

export type ItemRole = "system" | "user" | "assistant" | "tool_use" | "tool_result";

export interface DumpItem {
  role: ItemRole;
  label: string;
  toolName?: string;
  preview: string;
  full: string;
  format: "markdown" | "json";
  raw: unknown;
}

export interface DumpUsage {
  tokIn: number;
  tokCr: number;
  tokCw: number;
  tokOut: number;
}

export interface NormalizedDump {
  provider: string;
  model: string;
  convId: string;
  messageIndex: number | null;
  iteration: number | null;
  startedAt: string;
  durationMs: number | null;
  promptCacheKey: string | null;
  usage: DumpUsage;
  systemMessage: DumpItem | null;
  toolsHtml: string | null;
  toolsRaw: unknown;
  messages: DumpItem[];
  responseText: string;
  rawCallParams: unknown;
  rawUsage: unknown;
}

const LABELS: Record<ItemRole, string> = { system: "Sys", user: "U", assistant: "A", tool_use: "TU", tool_result: "TR" };


export const pretty = (v: unknown): string => {
  try {
    return JSON.stringify(v, null, 2) ?? String(v);
  } catch {
    return String(v);
  }
};

export function previewOf(text: string): string {
  const flat = text.replace(/[\r\n]+/g, " ").trim();
  return flat.length > 200 ? `${flat.slice(0, 200)}…` : flat;
}

function item(role: ItemRole, full: string, raw: unknown, format: "markdown" | "json" = "markdown", toolName?: string): DumpItem {
  return { role, label: LABELS[role], ...(toolName !== undefined ? { toolName } : {}), preview: previewOf(full), full, format, raw };
}

const looksJson = (text: string) => /^\s*[[{]/.test(text);
const jsonItem = (role: ItemRole, value: unknown) => item(role, pretty(value), value, "json");

function anthropicItems(messages: unknown): DumpItem[] {
  const out: DumpItem[] = [];
  for (const m of Array.isArray(messages) ? messages : []) {
    const role = m?.role === "assistant" ? "assistant" : "user";
    if (m?.role === "system") continue;
    if (typeof m?.content === "string") {
      out.push(item(role, m.content, m));
      continue;
    }
    for (const block of Array.isArray(m?.content) ? m.content : []) {
      if (block?.type === "text") out.push(item(role, str(block.text), block));
      else if (block?.type === "tool_use") out.push(item("tool_use", pretty(block.input ?? {}), block, "json", str(block.name)));
      else if (block?.type === "tool_result") {
        const c = block.content;
        const text = typeof c === "string" ? c : Array.isArray(c) ? c.map((p: any) => (typeof p === "string" ? p : str(p?.text))).join("\n") : pretty(c);
        out.push(item("tool_result", text, block, looksJson(text) ? "json" : "markdown"));
      } else if (block?.type === "image") out.push({ ...jsonItem(role, block), preview: "[image]" });
      else out.push(jsonItem(role, block));
    }
  }
  return out;
}

function responsesItems(input: unknown): DumpItem[] {
  if (typeof input === "string") return [item("user", input, input)];
  const out: DumpItem[] = [];
  for (const it of Array.isArray(input) ? input : []) {
    if (typeof it === "string") out.push(item("user", it, it));
    else if (it?.type === "function_call") {
      const args = typeof it.arguments === "string" ? it.arguments : pretty(it.arguments ?? it);
      out.push(item("tool_use", args, it, "json", str(it.name)));
    } else if (it?.type === "function_call_output") {
      const text = typeof it.output === "string" ? it.output : pretty(it.output);
      out.push(item("tool_result", text, it, looksJson(text) ? "json" : "markdown"));
    } else {
      const role = it?.role === "assistant" ? "assistant" : "user";
      if (it?.role === "system" || it?.role === "developer") continue;
      if (typeof it?.content === "string") out.push(item(role, it.content, it));
      else
        for (const part of Array.isArray(it?.content) ? it.content : []) {
          if (["input_text", "output_text", "text"].includes(part?.type)) out.push(item(role, str(part.text), part));
          else if (part?.type === "input_image") out.push({ ...jsonItem(role, part), preview: "[image]" });
          else out.push(jsonItem(role, part));
        }
    }
  }
  return out;
}

function geminiItems(contents: unknown): DumpItem[] {
  const out: DumpItem[] = [];
  for (const c of Array.isArray(contents) ? contents : []) {
    const role = c?.role === "model" || c?.role === "assistant" ? "assistant" : "user";
    for (const part of Array.isArray(c?.parts) ? c.parts : []) {
      if (part?.thought === true || part?.thoughtSignature) out.push({ ...item("assistant", "[thought]", part), format: "json" });
      else if (typeof part?.text === "string") out.push(item(role, part.text, part));
      else if (part?.functionCall) out.push(item("tool_use", pretty(part.functionCall.args ?? {}), part, "json", str(part.functionCall.name)));
      else if (part?.functionResponse) out.push(item("tool_result", pretty(part.functionResponse.response ?? {}), part, "json"));
      else out.push(jsonItem(role, part));
    }
  }
  return out;
}

function chatItems(messages: unknown): DumpItem[] {
  const out: DumpItem[] = [];
  for (const m of Array.isArray(messages) ? messages : []) {
    if (m?.role === "system") continue;
    if (typeof m?.content === "string") {
      const role = m.role === "tool" ? "tool_result" : m.role === "user" ? "user" : "assistant";
      out.push(item(role, m.content, m, role === "tool_result" && looksJson(m.content) ? "json" : "markdown"));
    } else if (Array.isArray(m?.content)) {
      const role = m.role === "user" ? "user" : m.role === "tool" ? "tool_result" : "assistant";
      for (const part of m.content) out.push(typeof part?.text === "string" ? item(role, part.text, part) : jsonItem(role, part));
    }
    for (const call of Array.isArray(m?.tool_calls) ? m.tool_calls : []) {
      const args = call?.function?.arguments;
      out.push(item("tool_use", typeof args === "string" ? args : pretty(args ?? {}), call, "json", str(call?.function?.name)));
    }
  }
  return out;
}

const isAnthropic = (p: string) => p.startsWith("anthropic");
const isResponses = (p: string) => ["openai-codex", "openai_responses", "openai-responses"].includes(p);
const isGemini = (p: string) => p === "gemini-native" || p === "vertex" || p.startsWith("gemini");

function textOf(v: unknown): string {
  if (typeof v === "string") return v;
  if (Array.isArray(v)) return v.map((p) => (typeof p === "string" ? p : str(obj(p).text))).join("\n\n");
  return "";
}

/** The system text as the call gave it: `system`, `instructions`, the body's, else the first system message. */
export function systemTextOf(params: Record<string, any>): string {
  const body = obj(params.body);
  if (params.system !== undefined && params.system !== null) return textOf(params.system);
  if (typeof params.instructions === "string") return params.instructions;
  const si = body.systemInstruction;
  if (typeof si === "string") return si;
  if (si && Array.isArray(si.parts)) return si.parts.map((p: any) => str(p?.text)).join("\n");
  if (typeof body.instructions === "string") return body.instructions;
  for (const m of Array.isArray(params.messages) ? params.messages : []) if (m?.role === "system") return typeof m.content === "string" ? m.content : textOf(m.content) || pretty(m.content);
  return "";
}

export function usageOf(raw: unknown): DumpUsage {
  const u = obj(raw);
  if (typeof u.input_tokens === "number" && ("cache_read_input_tokens" in u || "cache_creation_input_tokens" in u))
    return { tokIn: num(u.input_tokens), tokCr: num(u.cache_read_input_tokens), tokCw: num(u.cache_creation_input_tokens), tokOut: num(u.output_tokens) };
  if (typeof u.input_tokens === "number") {
    const cached = Math.max(num(obj(u.input_tokens_details).cached_tokens), num(u.cached_tokens));
    return { tokIn: Math.max(0, u.input_tokens - cached), tokCr: cached, tokCw: 0, tokOut: num(u.output_tokens) };
  }
  if (typeof u.prompt_tokens === "number") {
    const cached = num(obj(u.prompt_tokens_details).cached_tokens);
    return { tokIn: Math.max(0, u.prompt_tokens - cached), tokCr: cached, tokCw: 0, tokOut: num(u.completion_tokens) };
  }
  if (typeof u.promptTokenCount === "number") {
    const cached = num(u.cachedContentTokenCount);
    return { tokIn: Math.max(0, u.promptTokenCount - cached), tokCr: cached, tokCw: 0, tokOut: num(u.candidatesTokenCount) };
  }
  return { tokIn: 0, tokCr: 0, tokCw: 0, tokOut: 0 };
}

export function toolsOf(params: Record<string, any>): unknown[] | null {
  if (Array.isArray(params.tools) && params.tools.length > 0) return params.tools;
  const body = obj(params.body);
  if (Array.isArray(body.tools) && body.tools.length > 0) return body.tools;
  return null;
}

export function normalizeDump(record: DumpRecord): NormalizedDump {
  const context = obj(record.context);
  const request = obj(record.request);
  const params = obj(request.call_params);
  const body = obj(params.body);
  const response = obj(record.response);
  const provider = str(context.provider) || "unknown";
  let messages: DumpItem[];
  if (isAnthropic(provider)) messages = anthropicItems(params.messages);
  else if (isResponses(provider)) messages = responsesItems(params.input ?? body.input);
  else if (isGemini(provider) && Array.isArray(body.contents)) messages = geminiItems(body.contents);
  else messages = chatItems(params.messages);
  const system = systemTextOf(params);
  const tools = toolsOf(params);
  return {
    provider,
    model: str(params.model) || str(body.model) || "unknown",
    convId: str(context.conv_id),
    messageIndex: optNum(context.message_index),
    iteration: optNum(context.iteration),
    startedAt: str(record.started_at),
    durationMs: optNum(record.duration_ms),
    promptCacheKey: str(params.prompt_cache_key) || str(body.prompt_cache_key) || null,
    usage: usageOf(response.usage),
    systemMessage: system ? item("system", system, params.system ?? params.instructions ?? body.systemInstruction ?? body.instructions ?? system) : null,
    toolsHtml: tools ? pretty(tools) : null,
    toolsRaw: tools,
    messages,
    responseText: str(response.text),
    rawCallParams: request.call_params ?? null,
    rawUsage: response.usage ?? null,
  };
}
