import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { pickProjectFolder } from "./folderDialog";
import { configureProjectPorts, resetProjectPortsForTests, type TimingMark } from "./ports";

describe("the folder dialog", () => {
  let shell: FakeShell | undefined;
  afterEach(() => {
    shell?.uninstall();
    resetProjectPortsForTests();
  });

  it("asks the shell for one folder and records the dialog's latency once", async () => {
    const win = new EventTarget();
    let t = 100;
    const flows: Array<[string, string, TimingMark[], unknown]> = [];
    const steps: string[] = [];
    configureProjectPorts({
      timing: {
        measureStep: (step, run) => (steps.push(step), run()),
        recordTimingFlow: (flow, label, marks, opts) => flows.push([flow, label, [...marks], opts]),
        sampleCpu: () => ({ finish: async () => 4 }),
      },
    });
    shell = installFakeShell({
      "plugin:dialog|open": () => {
        t = 112.34;
        win.dispatchEvent(new Event("blur"));
        win.dispatchEvent(new Event("blur"));
        return "/home/u/proj";
      },
    });
    expect(await pickProjectFolder(win, () => t)).toBe("/home/u/proj");
    expect(shell.callsOf("plugin:dialog|open")[0]!.args).toEqual({ options: { directory: true, multiple: false, title: "Ouvrir un dossier" } });
    expect(steps).toEqual(["project_picker_open"]);
    expect(flows).toEqual([
      [
        "project_open",
        "Ouverture dossier",
        [
          { key: "click", label: "Clic ouvrir dossier", ms: 0 },
          { key: "dialog_requested", label: "Dialog demandé", ms: 0 },
          { key: "dialog_shown", label: "Dialog affiché", ms: 12.3 },
        ],
        { note: "dialog_open_latency", cpuMs: 4 },
      ],
    ]);
  });

  it("a cancelled dialog chooses nothing", async () => {
    shell = installFakeShell({ "plugin:dialog|open": () => null });
    expect(await pickProjectFolder(new EventTarget())).toBeNull();
  });
});
