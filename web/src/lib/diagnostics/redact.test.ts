import { describe, expect, it } from "vitest";
import { anonymizeHomePaths, redactText } from "./redact.ts";

describe("redactText", () => {
  it.each([
    ["Authorization: Bearer abcdefghijklmnop", "Authorization: Bearer [redacted:secret]"],
    ["Authorization: Basic dXNlcjpwYXNzd29yZA==", "Authorization: Basic [redacted:secret]"],
    ["wss://api.example/ai/transcribe/ws?api_key=zk_live_0123456789", "wss://api.example/ai/transcribe/ws?api_key=[redacted:secret]"],
    ["jwt eyJhbGciOi.eyJzdWIiOiIx.sig ok", "jwt [redacted:secret] ok"],
    ["max 4096 tokens", "max 4096 tokens"],
    ["clé sk-ant-abcdefghijklmnopqrstuv ok", "clé [redacted:secret] ok"],
    ["AKIAABCDEFGHIJKLMNOP", "[redacted:secret]"],
    ["ghp_abcdefghijklmnopqrstuvwxyz", "[redacted:secret]"],
    ["API_KEY=hunter2hunter", "API_KEY=[redacted:secret]"],
    ['{"token": "abcd1234"}', '{"token": "[redacted:secret]"}'],
    ["-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----", "[redacted:secret]"],
    ["cat /home/anna/proj/a.txt", "cat ~/proj/a.txt"],
    ["ls /Users/bob", "ls ~"],
    ["type C:\\Users\\Anna\\x.txt", "type ~\\x.txt"],
    ["grep -rn needle src", "grep -rn needle src"],
  ])("%s → %s", (input, expected) => expect(redactText(input)).toBe(expected));
});

describe("anonymizeHomePaths", () => {
  it.each([
    ["/home/anna/proj et /Users/bob/x", "~/proj et ~/x"],
    ["D:\\Users\\Anna\\Desktop", "~\\Desktop"],
    ["/homework/anna", "/homework/anna"],
    ["/home/", "/home/"],
    ["C:\\Program Files\\x", "C:\\Program Files\\x"],
  ])("%s → %s", (input, expected) => expect(anonymizeHomePaths(input)).toBe(expected));
});
