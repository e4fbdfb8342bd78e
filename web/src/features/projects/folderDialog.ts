// The system folder picker, with the latency from the click to the dialog on screen recorded as
// one timing flow (the dialog counts as shown at the window's first blur after the request).
import { invoke } from "$lib/bridge";
import { projectTiming, type TimingMark } from "./ports";
import { readRecentProjects } from "./recentProjects";

const round1 = (ms: number) => Math.round(ms * 10) / 10;

/** The chosen folder, or null when the dialog was cancelled. */
export async function pickProjectFolder(win: EventTarget = window, now: () => number = () => performance.now()): Promise<string | null> {
  const clickedAt = now();
  const cpu = projectTiming.sampleCpu("project_open");
  const marks: TimingMark[] = [{ key: "click", label: "Clic ouvrir dossier", ms: 0 }];
  const onBlur = () => marks.push({ key: "dialog_shown", label: "Dialog affiché", ms: round1(now() - clickedAt) });
  marks.push({ key: "dialog_requested", label: "Dialog demandé", ms: round1(now() - clickedAt) });
  win.addEventListener("blur", onBlur, { once: true });
  try {
    const chosen = await projectTiming.measureStep(
      "project_picker_open",
      () => invoke<unknown>("plugin:dialog|open", { options: { directory: true, multiple: false, title: "Ouvrir un dossier" } }),
      { recent_projects: readRecentProjects().length },
    );
    return typeof chosen === "string" && chosen !== "" ? chosen : null;
  } finally {
    win.removeEventListener("blur", onBlur);
    void cpu.finish().then((cpuMs) => projectTiming.recordTimingFlow("project_open", "Ouverture dossier", marks, { note: "dialog_open_latency", cpuMs }));
  }
}
