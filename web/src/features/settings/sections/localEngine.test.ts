// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { dispatchShellEvent } from "$shell/event";
import { reportUserFacingError } from "$features/agent-guards";
import { checkLocalEngineReady, localEngine, localEnginePanel, localEnginePresent, registerInstallProposalOpener, type SttLocalStatus } from "./localEngine";

vi.mock("$features/agent-guards", async (original) => ({
  ...(await original<typeof import("$features/agent-guards")>()),
  reportUserFacingError: vi.fn(() => ({ userMessage: null, code: "", suppressed: false })),
}));

const MiB = 1024 * 1024;
const status = (ready: boolean): SttLocalStatus => ({ dir: "/m", ready, files: [{ name: "m.bin", present: ready, size: 600 * MiB }] });
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("the local engine store", () => {
  let shell: FakeShell;
  beforeEach(() => {
    localEngine.reset();
    shell = installFakeShell();
    vi.mocked(reportUserFacingError).mockClear();
  });
  afterEach(() => shell.uninstall());

  it("shares one status call between concurrent refreshes, and a failure clears the status", async () => {
    let answer!: (s: SttLocalStatus) => void;
    shell.on("stt_local_status", () => new Promise((r) => (answer = r)));
    expect(localEnginePanel(localEngine.get()).kind).toBe("checking");
    expect(localEnginePresent(localEngine.get())).toBeNull();
    const both = Promise.all([localEngine.refresh(), localEngine.refresh()]);
    await settle();
    answer(status(true));
    await both;
    expect(shell.callsOf("stt_local_status")).toHaveLength(1);
    expect(localEnginePanel(localEngine.get())).toEqual({ kind: "installed", size: 600 * MiB });
    shell.on("stt_local_status", () => {
      throw "local-stt helper not found at ZENTROVA_STT_LOCAL_BIN=/gone";
    });
    await localEngine.refresh();
    expect(shell.callsOf("stt_local_status")).toHaveLength(2);
    expect(localEngine.get()).toMatchObject({ status: null, checked: true });
    expect(localEnginePanel(localEngine.get()).kind).toBe("helper-missing");
    expect(localEnginePresent(localEngine.get())).toBe(false);
  });

  it("installs with its progress, and a refused download shows its code and is reported", async () => {
    let finish!: (s: SttLocalStatus) => void;
    shell.on("stt_local_download", () => new Promise((r) => (finish = r)));
    const install = localEngine.install();
    await settle();
    void localEngine.install();
    void localEngine.remove();
    expect(localEnginePanel(localEngine.get())).toEqual({ kind: "downloading", progress: null });
    dispatchShellEvent("stt-local://download-progress", { file: "a", file_index: 0, file_count: 2, file_received: 5, overall_received: 5, overall_total: 10 });
    expect(localEngine.get().progress?.overallReceived).toBe(5);
    finish(status(true));
    await install;
    expect(shell.callsOf("stt_local_download")).toHaveLength(1);
    expect(shell.callsOf("stt_local_delete")).toHaveLength(0);
    expect(localEngine.get()).toMatchObject({ downloading: false, progress: null, checked: true });
    // Events after the install are not listened to any more.
    dispatchShellEvent("stt-local://download-progress", { file: "a", file_index: 1, file_count: 2, file_received: 5, overall_received: 9 });
    expect(localEngine.get().progress).toBeNull();

    const refusal = "download_http: le serveur a répondu 503";
    shell.on("stt_local_download", () => {
      throw refusal;
    });
    await localEngine.install();
    expect(localEnginePanel(localEngine.get())).toEqual({ kind: "error", code: "stt_local_install_http" });
    expect(reportUserFacingError).toHaveBeenCalledWith("voxtral", refusal, { code: "stt_local_install_http" });
  });

  it("deletes only once armed and disarms on the way", async () => {
    shell.on("stt_local_status", () => status(true));
    shell.on("stt_local_delete", () => status(false));
    await localEngine.refresh();
    localEngine.armDelete();
    expect(localEngine.get().deleteArmed).toBe(true);
    localEngine.disarmDelete();
    expect(shell.callsOf("stt_local_delete")).toHaveLength(0);
    localEngine.armDelete();
    await localEngine.remove();
    expect(localEngine.get().deleteArmed).toBe(false);
    expect(localEnginePanel(localEngine.get()).kind).toBe("absent");
    shell.on("stt_local_delete", () => {
      throw "delete: Permission denied (os error 13)";
    });
    await localEngine.remove();
    expect(localEnginePanel(localEngine.get())).toEqual({ kind: "error", code: "stt_local_install_disk" });
    expect(reportUserFacingError).toHaveBeenCalledWith("voxtral", "delete: Permission denied (os error 13)", { code: "stt_local_install_disk" });
  });
});

describe("the readiness check before a local dictation", () => {
  let shell: FakeShell;
  let unregister: (() => void)[] = [];
  beforeEach(() => (shell = installFakeShell()));
  afterEach(() => {
    unregister.forEach((u) => u());
    unregister = [];
    shell.uninstall();
    vi.restoreAllMocks();
  });

  it.each([
    ["a ready model", () => status(true), true, 0],
    ["a model not installed", () => status(false), false, 1],
    ["a reply without ready", () => ({ dir: "/m", files: [] }), false, 1],
    [
      "a missing helper",
      () => {
        throw "local-stt helper unavailable: set ZENTROVA_STT_LOCAL_BIN or install zentrova-stt-local next to Zentrova";
      },
      false,
      1,
    ],
  ])("with %s", async (_name, reply, ready, proposals) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    shell.on("stt_local_status", reply);
    const opened: string[] = [];
    unregister.push(
      registerInstallProposalOpener(() => {
        opened.push("failing");
        throw new Error("no dialog");
      }),
      registerInstallProposalOpener(async () => void opened.push("dialog")),
    );
    expect(await checkLocalEngineReady()).toBe(ready);
    expect(opened).toEqual(proposals ? ["failing", "dialog"] : []);
    if (proposals) expect(warn).toHaveBeenCalledWith("[stt-local] ouverture de la proposition d'install échouée :", expect.any(Error));
  });

  it("logs an unavailable engine with the first 160 characters of its message", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const long = "helper closed stdout " + "x".repeat(300);
    shell.on("stt_local_status", () => {
      throw long;
    });
    expect(await checkLocalEngineReady()).toBe(false);
    expect(warn).toHaveBeenCalledWith("[stt-local] moteur indisponible :", long.slice(0, 160));
  });
});
