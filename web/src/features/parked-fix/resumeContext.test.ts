// The parked-fix resume context over scratch and checklist fixtures, and the proof captures read
// through the fake file service into a fake image store.
import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { configureChatPorts } from "$features/chat";
import {
  journalProofBody,
  loadProofImages,
  loadProofShots,
  missingProofLine,
  parseRetouchChecklist,
  postProofImagesCard,
  queueResumeHandover,
  renderRetouchChecklist,
  resumeHandoverText,
  reworkHandoverText,
} from "./index";

const SCRATCH = { title: "Menu", bug: " Le bouton ne répond pas ", fix: "Handler rebranché", test: "Cliquer", next_steps: ["Relire", " ", "Livrer"], files: [] };

describe("the resume context text", () => {
  it("lists only the known values, in order, with the worktree rule", () => {
    const text = resumeHandoverText(SCRATCH, { id8: "9f00ab12", branch: "is/3-menu-9f00ab12", slot: 3 });
    const lines = text.split("\n");
    expect(lines.slice(0, 7)).toEqual([
      "Contexte du fix 9f00ab12 repris par /ke-fix (tiré de son scratch — ne pas re-enquêter) :",
      "- Titre : Menu",
      "- Bug : Le bouton ne répond pas",
      "- Correctif : Handler rebranché",
      "- Comment tester : Cliquer",
      "- Suites prévues : Relire ; Livrer",
      "- Branche : is/3-menu-9f00ab12",
    ]);
    expect(lines[7]).toBe("- Slot de l’app du fix : 3");
    expect(text).not.toContain("Demande comprise");
    expect(text).not.toContain("Fichiers");
    expect(lines[8]).toContain("9f00ab12");
  });

  it("ends with the parking session's conclusion; the rework text takes the slot from the branch", () => {
    expect(resumeHandoverText(SCRATCH, { id8: "a", checkout: "Garé faute de temps" }).split("\n").slice(-3)).toEqual([
      "",
      "Conclusion de la session qui a garé ce fix (affichée à l’utilisateur sous la carte) :",
      "Garé faute de temps",
    ]);
    const rework = reworkHandoverText(SCRATCH, { id8: "a", branch: "is/7-x-a", proof: ["preuve : avant manquante"] });
    expect(rework).toContain("- Slot de l’app du fix : 7");
    expect(rework).toContain("\nFix DÉGARÉ pour retravail : `cd` dans ce worktree avant toute commande ; l'app du fix démarre sur ce slot.");
    expect(rework.endsWith("preuve : avant manquante\nAprès tout commit qui touche le CODE : relire `ke-fix-park-ready.py a --check` (verdict en tête) ; à refaire → recapturer AVANT le garage.")).toBe(true);
  });

  it("queues the text for the next message", () => {
    const store = { pendingBashContext: ["$ ls"] };
    queueResumeHandover(store, "contexte");
    expect(store.pendingBashContext).toEqual(["$ ls", "contexte"]);
  });
});

describe("the retouch checklist", () => {
  it("counts a point under two headings once, joins continuation lines and skips checked ones", () => {
    const md = ["## Écran", "- [ ] Aligner le titre", "  sur la grille", "- [x] Couleur", "**Menu**", "- [ ] Aligner le titre", "  suite ignorée", "- [ ] Icône", "texte libre"].join("\n");
    const list = parseRetouchChecklist(md);
    expect(list).toEqual({ total: 2, groups: [{ title: "Écran", items: ["Aligner le titre sur la grille"] }, { title: "Menu", items: ["Icône"] }], hidden: 0 });
    expect(renderRetouchChecklist(list, "id").split("\n")).toEqual([
      "",
      "Checklist retouche à traiter (2 point(s) NON coché(s), scratch `.uifx-scratch.md` § Checklist retouche) :",
      "**Écran**",
      "- [ ] Aligner le titre sur la grille",
      "**Menu**",
      "- [ ] Icône",
    ]);
  });

  it("200 points of 50 characters stay within 4000 characters and give the hidden count", () => {
    const md = Array.from({ length: 200 }, (_, i) => `- [ ] ${`point ${String(i).padStart(3, "0")} `.padEnd(50, "x")}`).join("\n");
    const list = parseRetouchChecklist(md);
    const kept = list.groups.flatMap((g) => g.items).length;
    expect(list.total).toBe(200);
    expect(kept).toBe(Math.floor((4000 - (renderRetouchChecklist({ total: 200, groups: [], hidden: 0 }, "x").length)) / 57));
    expect(list.hidden).toBe(200 - kept);
    expect(renderRetouchChecklist(list, "9f00ab12").split("\n").at(-1)).toBe(
      `… checklist tronquée à 4000 caractères : ${200 - kept} point(s) non affiché(s) — lire \`.uifx-scratch.md\` § Checklist retouche et \`~/.kelvra/manager/retouches/9f00ab12.md\`.`,
    );
  });

  it("an empty checklist renders nothing", () => expect(renderRetouchChecklist(parseRetouchChecklist("- [x] fait"), "a")).toBe(""));
});

describe("the proof captures", () => {
  let shell: FakeShell | undefined;
  afterEach(() => {
    shell?.uninstall();
    configureChatPorts({ images: null });
  });

  it("loads the captures it can read and names the missing ones", async () => {
    const stored: Array<[string, string]> = [];
    configureChatPorts({
      images: { putImage: async (blob: Blob) => (stored.push([(blob as File).name, blob.type]), `img-${stored.length}`) } as never,
    });
    shell = installFakeShell({ "plugin:fs|read_file": ({ path }) => (path === "/p/avant.png" ? [137, 80, 78, 71] : Promise.reject("No such file")) });
    const r = await loadProofImages("9f00ab12", { before: "/p/avant.png", after: "/p/apres.png" });
    expect(stored).toEqual([["9f00ab12-avant.png", "image/png"]]);
    expect(r).toEqual({ images: [{ label: "avant", name: "9f00ab12-avant.png", imgId: "img-1", media_type: "image/png" }], missing: ["après"] });
  });

  it("makes PNG data addresses of the shots it can read for the merge card, and leaves out the others", async () => {
    // Past 32 KiB the bytes are encoded in chunks: the address must still be the whole file.
    const big = Array.from({ length: 0x8000 * 2 + 7 }, (_, i) => (i * 31) % 256);
    const files: Record<string, number[]> = { "/p/origine.png": big, "/p/apres.png": [137, 80, 78, 71] };
    shell = installFakeShell({ "plugin:fs|read_file": ({ path }) => files[path as string] ?? Promise.reject("No such file") });
    const shots = await loadProofShots({ origin: "/p/origine.png", before: "/p/absent.png", after: "/p/apres.png" });
    expect(shots).toEqual({
      origin: `data:image/png;base64,${Buffer.from(big).toString("base64")}`,
      after: `data:image/png;base64,${Buffer.from([137, 80, 78, 71]).toString("base64")}`,
    });
    expect(await loadProofShots({ origin: null, before: "" })).toEqual({});
  });

  it.each([
    [[], "motif", null],
    [["avant", "après"], "écran inaccessible", "⚠️ Pas de capture avant ni après — motif déclaré : écran inaccessible."],
    [["après"], "motif", "⚠️ Pas de capture après."],
  ])("missing %j with waiver %j", (missing, waiver, line) => expect(missingProofLine(missing, waiver)).toBe(line));

  it("posts the capture card or the journal card", () => {
    const store = { messages: [] as any[] };
    postProofImagesCard(store, "9f00ab12", [], "⚠️ Pas de capture après.", null);
    expect(store.messages[0].content).toBe("📸 **Captures du fix 9f00ab12**\n\n⚠️ Pas de capture après.");
    const body = journalProofBody({ proof_mode: "journal", proof_before_excerpt: "erreur 500", proof_after_excerpt: "" });
    expect(body).toBe("**Avant**\n```\nerreur 500\n```");
    postProofImagesCard(store, "9f00ab12", [], null, body);
    expect(store.messages[1].content).toBe("📜 **Preuve du fix 9f00ab12** · journal\n\n**Avant**\n```\nerreur 500\n```");
    expect(journalProofBody({ proof_mode: "capture", proof_before_excerpt: "x" })).toBeNull();
  });
});
