import { describe, expect, it } from "vitest";
import { appendAttachmentNote, attachmentsBefore, fileIcon, formatTurnMs, turnTimingLines } from "./turnNotes";

const timing = { totalMs: 12_345, llmMs: 9000, rounds: 1, systemMs: 400, toolCount: 0, waitMs: 0, clientMs: 45 };

describe("turn timing lines", () => {
  it("writes a 9-character label column, milliseconds below a second and tenths of seconds above", () => {
    expect(turnTimingLines(timing)).toEqual(["Σ        12.3s", "TTFC be  —", "débit    —", "LLM      9.0s", "système  400ms", "attente  0ms", "client   45ms"]);
    expect([formatTurnMs(999.4), formatTurnMs(1000)]).toEqual(["999ms", "1.0s"]);
  });

  it("shows the server's first chunk with the gap to the page's, the chunk gaps and the multipliers", () => {
    const lines = turnTimingLines(
      { ...timing, ttfcMs: 900, rounds: 3, toolCount: 2, interchunk: { gap_p50_ms: 12, gap_p100_ms: 1500 } },
      { side: "backend", totalMs: 5000, ttfcStatus: "measured", ttfcMs: 650, streamingMs: 4350 },
      [{ model: "m", latency: { side: "backend", totalMs: 5000, ttfcStatus: "measured", ttfcMs: 650, streamingMs: 4000 }, outputTokens: 400 }],
    );
    expect(lines).toContain("TTFC cli 900ms");
    expect(lines).toContain("TTFC be  650ms (écart 250ms)");
    expect(lines).toContain("débit    100 tok/s");
    expect(lines).toContain("chunk50  12ms");
    expect(lines).not.toContain(expect.stringMatching(/^chunk90/));
    expect(lines).toContain("chunkMax 1.5s");
    expect(lines).toContain("LLM      9.0s ×3");
    expect(lines).toContain("système  400ms ×2");
  });
});

describe("attachment notes and sent-file icons", () => {
  it("gathers the files of the notes directly before a user message, older first", () => {
    const store = { messages: [{ id: 1, type: "user", content: "avant", receivedAt: 0 }] as any[] };
    appendAttachmentNote(store, "Fichiers", [{ name: "a.csv", path: "/a.csv", meta: "2 ko" }]);
    appendAttachmentNote(store, "Documents", [{ name: "b.docx", meta: "1 page" }]);
    appendAttachmentNote(store, "Rien", []);
    expect(store.messages.at(-1)!.attachments).toBeUndefined();
    store.messages.push({ id: 99, type: "user", content: "après", receivedAt: 0 });
    expect(attachmentsBefore(store.messages, 4).map((a) => a.name)).toEqual(["a.csv", "b.docx"]);
    expect(attachmentsBefore(store.messages, 1)).toEqual([]);
  });

  it.each([
    ["Report.XLSX", "▦"],
    ["notes.txt", "▤"],
    ["mail.eml", "◫"],
    ["rdv.ics", "▣"],
    ["deck.pptx", "▭"],
    ["sans-extension", "▤"],
  ])("gives %s the icon %s", (name, icon) => expect(fileIcon(name)).toBe(icon));
});
