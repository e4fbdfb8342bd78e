import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import type { TranscriptMessage } from "$features/chat";
import {
  REPLAY_NO_ROOT,
  REPLAY_UNSAFE_DISABLED,
  REPLAY_NOT_AUTHORIZED,
  ReplayController,
  filterScenariosByQuery,
  parseReplayIndex,
  replayCommand,
  replayOutputSummary,
  replayResultCard,
  replayStartCard,
  scenarioLabel,
  type ReplayScenario,
  type ReplayStore,
} from "./replay.svelte";

const scenario = (name: string, kind = "", slot: ReplayScenario["slot"] = null): ReplayScenario => ({
  name,
  kind,
  description: "",
  slot,
  messages: null,
  conv_id: null,
  frozen_at: null,
});

const INDEX = JSON.stringify({
  scenarios: [
    { name: " boucle-bash ", kind: "stall", description: " d ", slot: 3, messages: 12, conv_id: "c9", frozen_at: "2026-01-01" },
    { name: "  ", kind: "vide" },
    { name: "figé-quotidien", kind: "handover", slot: "dev", messages: "x" },
  ],
});

let shell: FakeShell | null = null;
afterEach(() => shell?.uninstall());

function tab(overrides: Partial<ReplayStore> = {}): ReplayStore {
  return { convId: "c1", projectPath: "/home/u/repo/", runBashCwd: null, inputText: "/ke-replay boucle", messages: [], ...overrides };
}

const contents = (messages: TranscriptMessage[]) => messages.map((m) => m.content);

describe("replay index", () => {
  it("keeps named scenarios with their fields in their types", () => {
    expect(parseReplayIndex(INDEX)).toEqual([
      { name: "boucle-bash", kind: "stall", description: "d", slot: 3, messages: 12, conv_id: "c9", frozen_at: "2026-01-01" },
      { name: "figé-quotidien", kind: "handover", description: "", slot: "dev", messages: null, conv_id: null, frozen_at: null },
    ]);
  });

  it.each(["", "{", "null", '{"scenarios": {}}', "[1]"])("an unreadable or invalid index %j lists nothing", (raw) => {
    expect(parseReplayIndex(raw)).toEqual([]);
  });

  it("ranks by the better of name and kind, and keeps all for an empty query", () => {
    const list = [scenario("zz-later", "bash"), scenario("bash-boucle"), scenario("other", "x"), scenario("b-a-s-h")];
    expect(filterScenariosByQuery(list, " bash ").map((s) => s.name)).toEqual(["zz-later", "bash-boucle", "b-a-s-h"]);
    expect(filterScenariosByQuery(list, "  ")).toEqual(list);
  });
});

describe("replay texts", () => {
  it("quotes the scenario name for the shell", () => {
    expect(replayCommand("it's")).toBe("KE_REPLAY_DETACH=1 KE_REPLAY_HOST_SLOT=0 python3 scripts/banc-replay.py replay 'it'\\''s'");
  });

  it("says where the scenario will be restored", () => {
    expect(replayStartCard(scenario("a", "", 4))).toMatch(/^▶️ Rejeu du scénario \*\*a\*\* en cours…\n\nLe slot 4 va être rechargé : si c’est celui-ci/);
    expect(replayStartCard(scenario("a", "", "dev"))).toContain("il ne peut pas y être restauré. Le slot cible sera choisi automatiquement");
    expect(replayStartCard(scenario("a"))).toContain("Ce scénario ne dit pas dans quel coffre il a été figé. Le slot cible");
  });

  it("shows a refusal first and the whole output in the collapsible block", () => {
    const stdout = "▸ préparation\nke-replay: REFUS — coffre verrouillé par un autre rejeu\n→ rien n'a été touché";
    const card = replayResultCard("boucle", "/repo", { stdout, stderr: "", exit_code: 2 });
    expect(card).toBe(
      "⛔ **Rejeu refusé (code 2)** — lancé depuis `/repo`\n\ncoffre verrouillé par un autre rejeu\n\nrien n'a été touché\n\n" +
        `<details class="kereplay-verb-output"><summary>Détail technique (sortie du verbe)</summary>\n\n\`\`\`\n${stdout}\n\`\`\`\n\n</details>`,
    );
    expect(replayOutputSummary("KE-REPLAY : refus - seul")).toBe("seul");
  });

  it("reads the engaged line of a detached run", () => {
    const boot = replayResultCard("s", "/r", { stdout: "x\n::ke-replay:: engaged=1 slot=3 pid=42 mode=boot log=/tmp/a b.log", exit_code: 0 });
    expect(boot).toMatch(/^⏳ \*\*Rejeu `s` armé\*\* — le slot 3 n’était pas lancé : il démarre\./);
    expect(boot.endsWith("Journal (état relu, refus compris) : `/tmp/a b.log` · PID 42")).toBe(true);
    const self = replayResultCard("s", "/r", { stdout: "::ke-replay:: engaged=1", exit_code: 0 });
    expect(self).toMatch(/^▶️ \*\*Rejeu `s` engagé\*\* — le slot cible recharge maintenant\./);
    expect(self.endsWith("Journal (état relu, refus compris) : `—`")).toBe(true);
  });

  it("says when the verb wrote nothing", () => {
    expect(replayResultCard("s", "/r", { stdout: " ", stderr: "", exit_code: 0 })).toBe("♻️ **Scénario `s` rejoué**\n\n(le verbe n’a rien écrit)");
  });
});

describe("replay controller", () => {
  function setup(exec: (args: any) => unknown, store = tab(), extra: Record<string, (args: any) => unknown> = { unsafe_bash_get_enabled: () => true }) {
    shell = installFakeShell({
      ...extra,
      "plugin:path|resolve_directory": () => "/home/u",
      "plugin:fs|exists": ({ path }) => path === "/home/u/.kelvra/ke-replay/index.json",
      "plugin:fs|read_text_file": ({ path }) => {
        if (path !== "/home/u/.kelvra/ke-replay/index.json") throw "not found";
        return INDEX;
      },
      exec_bash_no_sandbox: exec,
    });
    return { store, replay: new ReplayController({ store }) };
  }

  it("runs the scenario from the project root with the verb's command", async () => {
    const { store, replay } = setup(() => ({ stdout: "ok", stderr: "", exit_code: 0 }));
    await replay.openKeReplayPicker("figé");
    expect(replay.pickerItems.map((s) => s.name)).toEqual(["figé-quotidien"]);
    await replay.acceptKeReplayPick();
    expect(store.inputText).toBe("");
    expect(replay.pickerOpen).toBe(false);
    expect(shell!.callsOf("exec_bash_no_sandbox")[0]!.args).toEqual({
      args: {
        command: replayCommand("figé-quotidien"),
        project_path: "/home/u/repo",
        cwd: "/home/u/repo",
        timeout_ms: 180_000,
        id: null,
        conv_id: "c1",
        promote_on_timeout: false,
        no_sandbox_nonce: null,
      },
    });
    expect(contents(store.messages)).toEqual([replayStartCard(replay.scenarios[1]!), expect.stringMatching(/^♻️ \*\*Scénario `figé-quotidien` rejoué\*\*\n\nok/)]);
    expect(replay.running).toBe(false);
  });

  it("refuses a second replay while one runs", async () => {
    let finish: (v: unknown) => void = () => {};
    const { store, replay } = setup(() => new Promise((resolve) => (finish = resolve)));
    await replay.loadScenarios();
    const first = replay.acceptKeReplayPick(replay.scenarios[0]);
    await vi.waitFor(() => expect(shell!.callsOf("exec_bash_no_sandbox")).toHaveLength(1));
    await replay.acceptKeReplayPick(replay.scenarios[1]);
    expect(store.messages.at(-1)!.content).toMatch(/^⏳ \*\*Un rejeu est déjà en cours\*\* — `figé-quotidien` n’a pas été lancé\./);
    finish({ stdout: "", stderr: "", exit_code: 0 });
    await first;
    expect(shell!.callsOf("exec_bash_no_sandbox")).toHaveLength(1);
  });

  it.each([
    ["unsafe_disabled: switch off", REPLAY_UNSAFE_DISABLED],
    ["bash_not_found", "⛔ **Rejeu impossible** — bash_not_found"],
  ])("turns a failed command (%s) into a card", async (error, card) => {
    const { store, replay } = setup(() => {
      throw error;
    });
    await replay.acceptKeReplayPick(scenario("s"));
    expect(store.messages.at(-1)!.content).toBe(card);
    expect(replay.running).toBe(false);
  });

  it.each([
    ["the user consents", "a1b2", 1],
    ["the user declines", null, 0],
  ])("with the switch off, asks the one-time consent for the exact command first (%s)", async (_label, token, runs) => {
    const { store, replay } = setup(() => ({ stdout: "ok", stderr: "", exit_code: 0 }), tab(), {
      unsafe_bash_get_enabled: () => false,
      request_no_sandbox_consent: () => token,
    });
    await replay.acceptKeReplayPick(scenario("s"));
    expect(shell!.callsOf("request_no_sandbox_consent").map((c) => c.args)).toEqual([{ args: { command: replayCommand("s"), project_path: "/home/u/repo" } }]);
    const runsSeen = shell!.callsOf("exec_bash_no_sandbox");
    expect(runsSeen).toHaveLength(runs);
    if (runs) expect((runsSeen[0]!.args as any).args.no_sandbox_nonce).toBe("a1b2");
    else expect(store.messages.at(-1)!.content).toBe(REPLAY_NOT_AUTHORIZED);
  });

  it("needs a repository root", async () => {
    const { store, replay } = setup(() => ({}), tab({ projectPath: "" }));
    await replay.acceptKeReplayPick(scenario("s"));
    expect(store.messages.at(-1)!.content).toBe(REPLAY_NO_ROOT);
    expect(shell!.callsOf("exec_bash_no_sandbox")).toHaveLength(0);
  });
});

describe("the scenario label", () => {
  it.each([
    [{ slot: "dev" as const, messages: 12, description: "menu cassé" }, "origine : app quotidienne · 12 messages · menu cassé"],
    [{ slot: 4, messages: 3, description: "" }, "slot 4 · 3 messages"],
    [{ slot: null, messages: null, description: "" }, ""],
  ])("%j", (s, label) => expect(scenarioLabel(s)).toBe(label));
});
