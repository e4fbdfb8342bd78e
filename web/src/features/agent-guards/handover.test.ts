import { describe, expect, it, vi } from "vitest";
import { handoverRefusal, startHandover, startHandoverFromView, type HandoverStore } from "./index";

function store(over: Partial<HandoverStore> = {}): HandoverStore & { cards: string[]; actions: unknown[] } {
  const cards: string[] = [];
  const actions: unknown[] = [];
  return {
    convId: "src-12345678",
    handoverState: "none",
    handoverGroupPage: null,
    handoverGroupTitle: null,
    handoverValidationStatus: "ok",
    autoContextHandoverStatus: "idle",
    convTitle: "Refonte API",
    convTitleSource: "auto",
    sessionState: { sujet: "API", convgroup_page: 3 },
    cards,
    actions,
    appendSystemMessage(text, action) {
      cards.push(text);
      actions.push(action);
    },
    ...over,
  };
}

describe("handover launch", () => {
  it("numbers the source in its group, titles the target and leaves the card", async () => {
    const source = store();
    const target = store({ convId: "tgt" });
    const rename = vi.fn();
    const ports = { storeOf: (id: string) => (id === "src-12345678" ? source : id === "tgt" ? target : null), rename };
    const createTarget = vi.fn(async (title: string) => ({ convId: "tgt", title }));
    const r = await startHandover({ sourceConvId: "src-12345678", createTarget }, ports);
    expect(r).toEqual({ ok: true, summary: "API — passation vers nouvel onglet" });
    expect(rename).toHaveBeenCalledWith("src-12345678", "♻️ 3 - Refonte API");
    expect(source).toMatchObject({ handoverState: "due", handoverGroupPage: 3, convTitle: "♻️ 3 - Refonte API", convTitleSource: "manual" });
    expect(target).toMatchObject({ handoverGroupTitle: "Refonte API", handoverGroupPage: null, convTitle: "Refonte API" });
    expect(source.cards[0]).toMatch(/^\*\*🔁 Passation effectuée\*\*\n\n- Conversation renommée ♻️ 3 - Refonte API\n/);
    expect(source.actions[0]).toEqual({ id: "open_handover_target:tgt", label: "Ouvrir la reprise" });

    const again = await startHandover({ sourceConvId: "src-12345678", createTarget }, ports);
    expect(again).toEqual({
      ok: false,
      error: "Cette conversation (♻️ 3) est close : la passation a eu lieu et le travail continue dans la conversation suivante du groupe ♻️. Ne relance pas de passation, termine ton tour.",
    });
  });

  it("restores the automatic status when the group page is missing", async () => {
    const source = store({ autoContextHandoverStatus: "scheduled", sessionState: { sujet: "x" } });
    const r = await startHandoverFromView(
      { sourceConvId: source.convId, createTarget: async (t) => ({ convId: "t", title: t }) },
      { storeOf: (id) => (id === source.convId ? source : null), rename: () => {} },
    );
    expect(r.ok).toBe(false);
    expect(source.autoContextHandoverStatus).toBe("idle");
    expect(source.cards).toEqual(["⚠️ Passation impossible : Pagination convgroup absente du session_state source après copie"]);
  });

  it("refuses a model-asked handover of a state without subject unless the context forces it", () => {
    expect(handoverRefusal({ userInitiated: false, contextForced: false, sessionState: { sujet: " " } })).toMatch(
      /^Passation refusée : .* 0 todo ouverts sur 0, .* puis rappelle `conversation_handover`\.$/,
    );
    expect(handoverRefusal({ userInitiated: false, contextForced: true, sessionState: null })).toBeNull();
  });
});
