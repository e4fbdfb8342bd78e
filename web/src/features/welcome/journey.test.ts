import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { diskWelcomeFiles } from "./diskFiles.testkit";
import { WelcomeJourney, type WelcomeJourneyDeps } from "./journey";
import { MISSION_DECLARED, MISSION_REFUSED, welcomeMissionDone } from "./missionTool";
import { NOTARY_DEMO_FOLDER } from "./missions";
import { answerFreeProject, openNotaryDemoFromCard, FREE_FROM_SCRATCH, FREE_PROJECT_READY } from "./screen";
import { WEEKEND_IDEES_EXAMPLE } from "./seedFiles";

let home = "";
let root = "";
beforeEach(() => {
  home = mkdtempSync(join(tmpdir(), "zv-welcome-home-"));
  root = join(home, ".kelvra", "welcome-project");
});
afterEach(() => rmSync(home, { recursive: true, force: true }));

/** Files under a folder, relative, sorted. */
function tree(folder: string): string[] {
  return readdirSync(folder, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => join(e.parentPath, e.name).slice(folder.length + 1))
    .sort();
}

interface Calls {
  events: { name: string; detail?: Record<string, unknown> }[];
  panel: string[];
  opened: string[];
  reports: string[];
}

function journey(over: Partial<WelcomeJourneyDeps> = {}, answer: (name: string, detail?: Record<string, unknown>) => void = () => {}) {
  const calls: Calls = { events: [], panel: [], opened: [], reports: [] };
  const deps: WelcomeJourneyDeps = {
    files: diskWelcomeFiles,
    home: async () => home,
    today: () => "2026-12-15",
    nowIso: () => "2026-12-15T10:00:00.000Z",
    dispatch: (name, detail) => {
      calls.events.push({ name, detail });
      answer(name, detail);
    },
    openPanel: () => void calls.panel.push("open"),
    closePanel: () => void calls.panel.push("close"),
    openPath: async (p) => void calls.opened.push(p),
    pickFolder: async () => null,
    userFolder: async (kind) => join(home, kind === "desktop" ? "Bureau" : "Documents"),
    saveCopy: async () => {
      throw new Error("welcome_save_copy indisponible");
    },
    report: (_e, text) => void calls.reports.push(text),
    wait: async () => {},
    ...over,
  };
  return { j: new WelcomeJourney(deps), calls };
}

/** A composer that takes every mission text. */
const composer = (name: string, detail?: Record<string, unknown>) => {
  if (detail && (name === "zentrova:welcome-send" || name === "zentrova:welcome-voice-pick")) detail.handled = true;
};

const seededBlank = (name: string) => join(root, name);

describe("starting a subject", () => {
  it.each([
    ["weekend", "Mon week-end", ["CLAUDE.md", "LISEZ-MOI.md", "doc/log/2026-12-15_creation-dossier.md", "doc/ref/ORGANISATION.md", "idees.md"]],
    ["cv", "Mon CV", ["CLAUDE.md", "CV.html", "LISEZ-MOI.md", "TODO.md", "doc/log/2026-12-15_creation-dossier-cv.md", "doc/ref/POSTE-VISE.md"]],
  ])("%s writes its folder, records the subject and opens its quest", async (id, folderName, files) => {
    const { j, calls } = journey();
    const folder = await j.startSubject(id);
    expect(folder).toBe(join(root, folderName));
    expect(tree(folder)).toEqual(files);
    expect(readFileSync(join(root, "subject"), "utf8")).toBe(id);
    expect(j.state).toMatchObject({ subject: id, open: true, doneIds: [], activeId: null });
    expect(calls.panel).toEqual(["open"]);
    expect(calls.events).toEqual([{ name: "zentrova:welcome-saved", detail: { path: folder } }]);
    expect(j.missions).toHaveLength(5);
  });

  it("dates the Velmora headers of the day it was written", async () => {
    const { j } = journey();
    await j.startSubject("weekend");
    const ref = readFileSync(join(root, "Mon week-end", "doc", "ref", "ORGANISATION.md"), "utf8");
    expect(ref.split("\n")[0]).toMatch(/^vlm_ref@0\.1\.0 · created: 2026-12-15 · updated: 2026-12-15 · doc_version: 1\.0\.0 · type: Reference/);
    expect(readFileSync(join(root, "Mon week-end", "idees.md"), "utf8")).toBe(WEEKEND_IDEES_EXAMPLE);
  });

  it("switching subject empties the root but keeps a blank project the person worked in", async () => {
    const { j } = journey();
    await j.startSubject("weekend");
    const used = await j.createFreeProject("Mon potager");
    writeFileSync(join(used, "plan.md"), "# Semis de mars");
    const edited = await j.createFreeProject("Carnet");
    writeFileSync(join(edited, "LISEZ-MOI.md"), "# Carnet\n\nMes notes à moi.\n");
    const untouched = await j.createFreeProject("Essai");
    await j.openNotaryDemo();
    mkdirSync(join(root, "Nouveau projet 2"));
    await j.startSubject("cv");
    expect(readdirSync(root).sort()).toEqual(["Carnet", "Mon CV", "Mon potager", "subject"]);
    expect(readFileSync(join(used, "plan.md"), "utf8")).toBe("# Semis de mars");
    expect(existsSync(untouched)).toBe(false);
  });
});

describe("blank projects", () => {
  it.each([
    ["a/b:c", "a b c", "# a/b:c"],
    ["   ", "Mon projet", "# Mon projet"],
    ["..", "Mon projet", "# .."],
    [".", "Mon projet", "# ."],
    ['x*?"<>|\\y', "x       y", '# x*?"<>|\\y'],
    ["é".repeat(70), "é".repeat(60), "# " + "é".repeat(70)],
  ])("%j lands in its own folder %j of the root", async (name, folderName, heading) => {
    const { j } = journey();
    const folder = await j.createFreeProject(name);
    expect(folder).toBe(join(root, folderName));
    expect(readdirSync(root)).toEqual([folderName]);
    expect(tree(folder)).toEqual(["CLAUDE.md", "LISEZ-MOI.md"]);
    expect(readFileSync(join(folder, "LISEZ-MOI.md"), "utf8").split("\n")[0]).toBe(heading);
    expect(readFileSync(join(folder, "CLAUDE.md"), "utf8")).toContain("## Comment on parle ici");
    // Nothing ever lands in the root itself nor in the dot-folder.
    expect(existsSync(join(home, ".kelvra", "CLAUDE.md"))).toBe(false);
  });

  it("reuses an existing folder as it is", async () => {
    const { j } = journey();
    mkdirSync(join(root, "Atelier"), { recursive: true });
    writeFileSync(join(root, "Atelier", "CLAUDE.md"), "mine");
    await j.createFreeProject("Atelier");
    expect(tree(join(root, "Atelier"))).toEqual(["CLAUDE.md"]);
    expect(readFileSync(join(root, "Atelier", "CLAUDE.md"), "utf8")).toBe("mine");
  });

  it("the « Mon projet » choice creates the project and opens it; its failure is said", async () => {
    const events: string[] = [];
    const { j } = journey();
    expect(await answerFreeProject(FREE_FROM_SCRATCH, j, (name, detail) => void events.push(`${name} ${detail?.path}`))).toBe(FREE_PROJECT_READY);
    expect(events).toEqual([`zentrova:welcome-saved ${join(root, "Mon projet")}`]);
    const failing = { createFreeProject: async () => Promise.reject(new Error("disque plein")) };
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await answerFreeProject(FREE_FROM_SCRATCH, failing, () => {})).toBe("Impossible de créer le projet vierge.");
    warn.mockRestore();
    expect(await answerFreeProject("Ouvrir un projet existant", j, (name) => void events.push(name))).toBeNull();
    expect(events.at(-1)).toBe("zentrova:open-project");
  });
});

describe("the notary demonstration", () => {
  it("is written once: a second opening keeps every file as first written", async () => {
    const { j } = journey();
    const opened: unknown[] = [];
    const dispatch = (_n: string, detail: Record<string, unknown>) => void opened.push(detail.path);
    expect(await openNotaryDemoFromCard(j, dispatch)).toBeNull();
    const folder = join(root, NOTARY_DEMO_FOLDER);
    expect(existsSync(join(folder, "doc", "log"))).toBe(true);
    expect(tree(folder)).toContain("demo/pieces/05_DECISION_PREEMPTION.md");
    writeFileSync(join(folder, "demo", "CAS_FICTIF.md"), "annoté");
    expect(await openNotaryDemoFromCard(j, dispatch)).toBeNull();
    expect(readFileSync(join(folder, "demo", "CAS_FICTIF.md"), "utf8")).toBe("annoté");
    expect(opened).toEqual([folder, folder]);
  });
});

describe("missions", () => {
  async function weekendAt(doneIds: string[], over: Partial<WelcomeJourneyDeps> = {}) {
    const made = journey(over, composer);
    await made.j.startSubject("weekend");
    writeFileSync(join(root, "progress.json"), JSON.stringify({ doneIds }));
    await made.j.loadProgress();
    made.calls.events.length = 0;
    return made;
  }

  it("a locked mission does not start; an open one sends its prompt as a mission turn", async () => {
    const { j, calls } = await weekendAt([]);
    await j.startMission("we-edt");
    expect(calls.events).toEqual([]);
    await j.startMission("we-idees");
    expect(calls.events).toEqual([{ name: "zentrova:welcome-send", detail: { text: "Propose-moi des idées d'activités pour mon week-end.", handled: true } }]);
    expect(j.state.activeId).toBe("we-idees");
  });

  it("a mission no composer took stays startable", async () => {
    const made = journey();
    await made.j.startSubject("weekend");
    await made.j.startMission("we-idees");
    expect(made.j.state.activeId).toBeNull();
  });

  it.each([
    { name: "declared without writing validates the ideas", mission: "we-idees", declared: true, edited: false, idees: null, done: true },
    { name: "declared without writing does not validate the schedule", mission: "we-edt", declared: true, edited: false, idees: null, done: false },
    { name: "declared and written validates the schedule", mission: "we-edt", declared: true, edited: true, idees: null, done: true },
    { name: "not declared does not validate", mission: "we-idees", declared: false, edited: true, idees: null, done: false },
    { name: "an emptied idees.md blocks it", mission: "we-idees", declared: true, edited: true, idees: "# Mes envies\n\nrien\n", done: false },
    { name: "changed wishes still in a list are fine", mission: "we-idees", declared: true, edited: false, idees: "# Mes envies\n\n* un concert\n", done: true },
  ])("$name", async ({ mission, declared, edited, idees, done }) => {
    const before = mission === "we-edt" ? ["we-idees", "we-voice"] : [];
    const { j } = await weekendAt(before);
    if (idees !== null) writeFileSync(join(root, "Mon week-end", "idees.md"), idees);
    await j.startMission(mission);
    if (declared) j.declareDone();
    if (edited) j.noteTurnEdit();
    expect(await j.validateActive()).toBe(done);
    expect(j.state.doneIds.includes(mission)).toBe(done);
    expect(j.state.activeId).toBeNull();
  });

  it("the checkout waits for point-de-session.md written late, six tries at most", async () => {
    const all = ["we-idees", "we-voice", "we-edt", "we-details"];
    let tries = 0;
    const late = await weekendAt(all, {
      wait: async () => {
        if (++tries === 3) writeFileSync(join(root, "Mon week-end", "point-de-session.md"), "# Point");
      },
    });
    await late.j.startMission("we-checkout");
    expect(await late.j.validateActive()).toBe(true);
    expect(tries).toBe(3);

    rmSync(home, { recursive: true, force: true });
    const waits = vi.fn(async () => {});
    const never = await weekendAt(all, { wait: waits });
    await never.j.startMission("we-checkout");
    expect(await never.j.validateActive()).toBe(false);
    expect(waits).toHaveBeenCalledTimes(5);
    expect(never.j.isUnlocked("we-checkout")).toBe(true);
  });

  it("a dictation validates « La dictée » and becomes a change of mind for the schedule", async () => {
    const { j, calls } = await weekendAt(["we-idees"]);
    await j.startMission("we-voice");
    expect(calls.events[0]).toMatchObject({ name: "zentrova:welcome-voice-pick", detail: { fallbackText: "j’aimerais un brunch dimanche midi avec des amis", sendAfterDictation: false } });
    j.setDictatedText("  un concert samedi soir ");
    expect(j.state).toMatchObject({ activeId: null, dictatedText: "un concert samedi soir", weekendDecisions: ["un concert samedi soir"] });
    expect(j.state.doneIds).toContain("we-voice");
    j.noteUserText("plutôt un cinéma");
    j.noteUserText("plutôt un cinéma");
    expect(j.state.weekendDecisions).toEqual(["un concert samedi soir", "plutôt un cinéma"]);
    calls.events.length = 0;
    await j.startMission("we-edt");
    expect(calls.events[0]!.detail!.text).toBe("Mets l'emploi du temps du week-end au propre. Tiens surtout compte de mes derniers changements d'avis.");
  });

  it("opening the CV marks it done; a failed opening says so and leaves it to retry", async () => {
    const failing = journey({ openPath: async () => Promise.reject(new Error("aucune application")) }, composer);
    await failing.j.startSubject("cv");
    writeFileSync(join(root, "progress.json"), JSON.stringify({ doneIds: ["cv-explorer", "cv-ameliorer"] }));
    await failing.j.loadProgress();
    await failing.j.startMission("cv-visualiser");
    expect(failing.calls.reports).toEqual(["Impossible d'ouvrir le CV."]);
    expect(failing.j.state).toMatchObject({ cvErrorId: "cv-visualiser", openingCvId: null });
    expect(failing.j.state.doneIds).not.toContain("cv-visualiser");

    const { j, calls } = journey({}, composer);
    await j.loadProgress();
    await j.startMission("cv-visualiser");
    expect(calls.opened).toEqual([join(root, "Mon CV", "CV.html")]);
    expect(JSON.parse(readFileSync(join(root, "progress.json"), "utf8")).doneIds).toEqual(["cv-explorer", "cv-ameliorer", "cv-visualiser"]);
  });
});

describe("progress across a reload", () => {
  it("keeps the subject and the done missions of the subject, each once, in stored order", async () => {
    const first = journey({}, composer);
    await first.j.startSubject("weekend");
    await first.j.startMission("we-idees");
    first.j.declareDone();
    await first.j.validateActive();
    const progress = JSON.parse(readFileSync(join(root, "progress.json"), "utf8"));
    writeFileSync(join(root, "progress.json"), JSON.stringify({ doneIds: [...progress.doneIds, "cv-explorer", "we-idees", 7, "we-voice"] }));

    const reloaded = journey();
    await reloaded.j.loadProgress();
    expect(reloaded.j.state).toMatchObject({ subject: "weekend", doneIds: ["we-idees", "we-voice"] });
  });

  it("an unknown subject on disk loads nothing; resetting progress forgets it", async () => {
    mkdirSync(root, { recursive: true });
    writeFileSync(join(root, "subject"), "ski");
    const { j } = journey();
    await j.loadProgress();
    expect(j.state.subject).toBeNull();

    await j.startSubject("cv");
    writeFileSync(join(root, "progress.json"), JSON.stringify({ doneIds: ["cv-explorer"] }));
    await j.loadProgress();
    await j.resetProgress();
    expect(existsSync(join(root, "progress.json"))).toBe(false);
    expect(j.state.doneIds).toEqual([]);
  });

  it("resetting the project rewrites its folder and its progress", async () => {
    const { j, calls } = journey();
    await j.startSubject("cv");
    writeFileSync(join(root, "Mon CV", "TODO.md"), "fait");
    writeFileSync(join(root, "Mon CV", "brouillon.md"), "x");
    expect(await j.resetProject()).toBe(join(root, "Mon CV"));
    expect(readFileSync(join(root, "Mon CV", "TODO.md"), "utf8")).toContain("# À faire sur le CV");
    expect(existsSync(join(root, "Mon CV", "brouillon.md"))).toBe(false);
    expect(calls.events.at(-1)).toEqual({ name: "zentrova:welcome-saved", detail: { path: join(root, "Mon CV") } });
  });
});

describe("keeping or leaving the journey", () => {
  it("a failed copy is logged and changes nothing", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const { j, calls } = journey();
    await j.startSubject("weekend");
    calls.events.length = 0;
    await j.saveCopy("desktop");
    expect(errors).toHaveBeenCalledWith("[welcome] save failed:", expect.any(Error));
    expect(existsSync(join(root, "Mon week-end", "idees.md"))).toBe(true);
    expect(existsSync(join(home, ".kelvra", "welcome-state", "done"))).toBe(false);
    expect(j.state).toMatchObject({ saving: false, savedPath: null });
    expect(calls.events).toEqual([]);
    errors.mockRestore();
  });

  it("a saved copy opens, marks the journey done and empties the root but for own work", async () => {
    const saves: [string, string][] = [];
    const { j, calls } = journey({ saveCopy: async (dir, parent) => (saves.push([dir, parent]), join(parent, dir)) });
    await j.startSubject("weekend");
    const own = await j.createFreeProject("Perso");
    writeFileSync(join(own, "notes.md"), "à garder");
    await j.saveCopy("documents");
    expect(saves).toEqual([["Mon week-end", join(home, "Documents")]]);
    expect(j.state.savedPath).toBe(join(home, "Documents", "Mon week-end"));
    expect(calls.events.at(-1)).toEqual({ name: "zentrova:welcome-saved", detail: { path: join(home, "Documents", "Mon week-end") } });
    expect(readFileSync(join(home, ".kelvra", "welcome-state", "done"), "utf8")).toBe("2026-12-15T10:00:00.000Z");
    expect(readdirSync(root)).toEqual(["Perso"]);
  });

  it("a cancelled folder choice does nothing; leaving opens the project chooser", async () => {
    const { j, calls } = journey();
    await j.startSubject("cv");
    calls.events.length = 0;
    await j.saveCopy("custom");
    expect(calls.events).toEqual([]);
    await j.leaveForOwnProject();
    expect(existsSync(root)).toBe(false);
    expect(existsSync(join(home, ".kelvra", "welcome-state", "done"))).toBe(true);
    expect(calls.panel.at(-1)).toBe("close");
    expect(calls.events).toEqual([{ name: "zentrova:open-project", detail: undefined }]);
    await j.resetOnboarded();
    expect(existsSync(join(home, ".kelvra", "welcome-state", "done"))).toBe(false);
  });
});

describe("welcome_mission_done", () => {
  it.each([
    ["a welcome project", () => join(root, "Mon week-end"), MISSION_DECLARED, false, 1],
    ["an ordinary project", () => join(home, "projets", "site"), MISSION_REFUSED, true, 0],
    ["a path climbing out of the root", () => join(root, "..", "..", "projets"), MISSION_REFUSED, true, 0],
  ])("in %s", async (_what, project, output, isError, declared) => {
    const fired: string[] = [];
    const outcome = await welcomeMissionDone(project(), async () => home, (name) => void fired.push(name));
    expect(outcome).toMatchObject({ output, isError });
    expect(fired).toEqual(declared ? ["zentrova:welcome-mission-declared"] : []);
  });
});
