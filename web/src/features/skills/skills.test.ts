import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetSettingsForTests, settings } from "$lib/settings";
import { commandDescription, parseSkillFrontMatter, skillDescriptionFallback, splitSkillFile, stripInlineMarkdown } from "./frontMatter";
import { COMMANDS_ADDED_KEY, DEFAULT_SKILL_DIRS, loadSkillDirs, resolveSkillDir, SKILL_DIRS_KEY, type ResolvedSkillDir } from "./dirs";
import { loadSkillCatalog, readSkillBody, type SkillFiles } from "./catalogue";
import {
  buildAvailableSkillsBlock,
  ensureSkillCatalog,
  readSkillTool,
  READ_SKILL_TEXTS,
  setSkillsEnvironmentForTests,
  skillsSignature,
  skillsStore,
  startSkillsWatcher,
  waitSkillCatalog,
} from "./store";

/** A folder tree in memory with modification times, as the file bridge would answer for it. */
function memoryFiles(initial: Record<string, string>) {
  const files = new Map(Object.entries(initial));
  const mtimes = new Map<string, number>();
  let clock = 1;
  const isDir = (p: string) => [...files.keys()].some((f) => f.startsWith(p.replace(/\/$/, "") + "/"));
  const api: SkillFiles & { files: Map<string, string>; write(path: string, text: string): void } = {
    files,
    write(path, text) {
      files.set(path, text);
      mtimes.set(path, ++clock);
    },
    async list(dir) {
      if (!isDir(dir)) throw new Error(`${dir}: No such file or directory (os error 2)`);
      const names = new Map<string, boolean>();
      for (const f of files.keys()) {
        if (!f.startsWith(dir + "/")) continue;
        const rest = f.slice(dir.length + 1);
        const slash = rest.indexOf("/");
        names.set(slash < 0 ? rest : rest.slice(0, slash), slash >= 0);
      }
      return [...names].map(([name, folder]) => ({ name, isDirectory: folder, isFile: !folder, isSymlink: false }));
    },
    exists: async (p) => files.has(p) || isDir(p),
    async stat(p) {
      const text = files.get(p);
      if (text === undefined) throw new Error(`${p}: not found`);
      return { isFile: true, isDirectory: false, size: text.length, mtime: mtimes.get(p) ?? 0 };
    },
    async read(p) {
      const text = files.get(p);
      if (text === undefined) throw new Error(`${p}: No such file or directory (os error 2)`);
      return text;
    },
  };
  return api;
}

const HOME = "/home/u";
const PROJECT = "/home/u/proj";
const dirsFor = (project: string): ResolvedSkillDir[] =>
  DEFAULT_SKILL_DIRS.flatMap((d) => {
    const dir = resolveSkillDir(d.path, project, HOME);
    return dir ? [{ dir, scope: d.path.includes("${PROJECT}") ? ("project" as const) : ("user" as const), source: d.path, commands: d.path.endsWith("commands") }] : [];
  });

describe("front matter", () => {
  it.each([
    ["plain pairs", "---\nname: revue\ndescription: Relire le code\n---\nCorps", { name: "revue", description: "Relire le code" }],
    ["byte-order mark", "\uFEFF---\ndescription: Avec BOM\n---\n", { description: "Avec BOM" }],
    ["quoted value with a comment", '---\ndescription: "Texte # pas un commentaire" # un commentaire\n---\n', { description: "Texte # pas un commentaire" }],
    ["bare value with a comment", "---\ndescription: court # commentaire\n---\n", { description: "court" }],
    ["single quotes", "---\nargument-hint: '<fichier>'\n---\n", { argumentHint: "<fichier>" }],
    ["literal block", "---\ndescription: |\n  ligne un\n    ligne deux\n\nname: x\n---\n", { description: "ligne un\n  ligne deux", name: "x" }],
    ["folded block", "---\ndescription: >-\n  un\n  deux\n---\n", { description: "un deux" }],
    ["comments, indented and empty values skipped", "---\n# note\n  description: indenté\nname:\nredirect: short\n---\n", { redirect: "short" }],
    ["disable-model-invocation only when exactly true", "---\ndisable-model-invocation: yes\n---\n", { disableModelInvocation: false }],
  ])("%s", (_case, text, expected) => {
    expect(parseSkillFrontMatter(text)).toEqual({ disableModelInvocation: false, ...expected });
  });

  it("has no front matter without an opening or a closing line, and the body starts after the closing one", () => {
    expect(parseSkillFrontMatter("name: x\n")).toBeNull();
    expect(parseSkillFrontMatter("---\nname: x\n")).toBeNull();
    expect(parseSkillFrontMatter("---\ndisable-model-invocation: true\n---\n")!.disableModelInvocation).toBe(true);
    expect(splitSkillFile("---\nname: x\n---\n\n\nCorps\nsuite").body).toBe("Corps\nsuite");
  });

  it.each([
    ["a block quote first, skipping the map and warning ones", "# Titre\n> 🗺️ carte\n> ⚠️ attention\nTexte\n> **Vraie** description", "Vraie description"],
    ["then a code line holding an em dash", "# Titre\n```\n`/revue` — relit le code\n", "/revue — relit le code"],
    ["then the first plain line", "# Titre\n```ts\nPremière [ligne](http://x) <!-- note -->", "Première ligne"],
    ["nothing at all", "# Titre\n## Sous-titre\n", ""],
  ])("description fallback: %s", (_case, body, expected) => {
    expect(skillDescriptionFallback(body)).toBe(expected);
  });

  it("strips inline Markdown and joins a command's description parts", () => {
    expect(stripInlineMarkdown("  **gras** et __souligné__ `code`\n  suite ")).toBe("gras et souligné code suite");
    const fm = parseSkillFrontMatter("---\ndescription: Revue rapide\nargument-hint: <fichier>\n---\n")!;
    expect(commandDescription(fm, "Relit un fichier.")).toBe("Revue rapide · Relit un fichier. · Args: <fichier>");
    // A fallback that holds the description adds nothing.
    expect(commandDescription(fm, "Revue rapide du code")).toBe("Revue rapide · Args: <fichier>");
  });
});

describe("skill folders", () => {
  beforeEach(() => resetSettingsForTests());

  it("uses the defaults without writing anything while unset", () => {
    const set = vi.spyOn(settings, "setItem");
    expect(loadSkillDirs()).toEqual(DEFAULT_SKILL_DIRS);
    expect(set).not.toHaveBeenCalled();
    set.mockRestore();
  });

  it("appends the commands folders once, then keeps their removal", () => {
    settings.setItem(SKILL_DIRS_KEY, JSON.stringify([{ path: "~/.kelvra/skills", enabled: true }]));
    expect(loadSkillDirs().map((d) => d.path)).toEqual(["~/.kelvra/skills", "~/.kelvra/commands", "${PROJECT}/.kelvra/commands"]);
    expect(settings.getItem(COMMANDS_ADDED_KEY)).toBe("1");
    settings.setItem(SKILL_DIRS_KEY, JSON.stringify([{ path: "~/.kelvra/skills", enabled: true }]));
    expect(loadSkillDirs().map((d) => d.path)).toEqual(["~/.kelvra/skills"]);
  });

  it("merges a path listed twice into one enabled entry, and falls back on a malformed list", () => {
    settings.setItem(COMMANDS_ADDED_KEY, "1");
    settings.setItem(SKILL_DIRS_KEY, JSON.stringify([{ path: "/s", enabled: false }, { path: "/s", enabled: true, label: "b" }]));
    expect(loadSkillDirs()).toEqual([{ path: "/s", enabled: true }]);
    settings.setItem(SKILL_DIRS_KEY, JSON.stringify([{ path: 3, enabled: true }]));
    expect(loadSkillDirs()).toEqual(DEFAULT_SKILL_DIRS);
  });

  it.each([
    ["~/.kelvra/skills", "", "/home/u/.kelvra/skills"],
    ["${PROJECT}/.kelvra/skills/", "/home/u/p", "/home/u/p/.kelvra/skills"],
    ["${PROJECT}/.kelvra/skills", "", null],
    ["   ", "/p", null],
  ])("resolves %s for project %s", (path, project, expected) => {
    expect(resolveSkillDir(path, project, HOME)).toBe(expected);
  });
});

const TREE: Record<string, string> = {
  [`${HOME}/.kelvra/skills/Revue Code/SKILL.md`]: "---\nname: revue\ndescription: Revue globale\n---\nCorps global $ARGUMENTS",
  [`${HOME}/.kelvra/skills/short/SKILL.md`]: "---\ndescription: Ma version de short\n---\n",
  [`${HOME}/.kelvra/skills/vide/SKILL.md`]: "# Seulement un titre\n",
  [`${HOME}/.kelvra/skills/ke-secret/SKILL.md`]: "---\ndescription: Caché\n---\n",
  [`${PROJECT}/.kelvra/skills/revue-code/SKILL.md`]: "> Revue du projet\n\nCorps projet",
  [`${PROJECT}/.kelvra/skills/privee/SKILL.md`]: "---\ndescription: Réservée\ndisable-model-invocation: true\n---\nCorps",
  [`${PROJECT}/.kelvra/skills/ancien/SKILL.md`]: "---\ndescription: Ancien nom\nredirect: short\n---\n",
  [`${HOME}/.kelvra/commands/deploy.md`]: "---\ndescription: Déployer\nargument-hint: <env>\n---\nDéploie $ARGUMENTS",
  [`${HOME}/.kelvra/commands/_draft.md`]: "---\ndescription: Brouillon\n---\n",
  [`${PROJECT}/.kelvra/commands/privee.md`]: "Commande du projet",
};

describe("catalogue", () => {
  it("merges skills, then commands, then built-ins, names normalised and sorted", async () => {
    const files = memoryFiles(TREE);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const catalog = await loadSkillCatalog(PROJECT, { dirs: dirsFor(PROJECT), files });
    warn.mockRestore();
    const row = (name: string) => catalog.find((e) => e.name === name);
    expect(catalog.map((e) => e.name)).toEqual(["ancien", "deploy", "ke-secret", "privee", "rephrase", "revue-code", "short", "why"]);
    // The project folder comes after the global one, so its skill wins.
    expect(row("revue-code")).toMatchObject({ description: "Revue du projet", scope: "project", source: "${PROJECT}/.kelvra/skills", projectRoot: PROJECT });
    // A command file beats a skill folder; a built-in beats them all.
    expect(row("privee")).toMatchObject({ description: "Commande du projet", skillPath: `${PROJECT}/.kelvra/commands/privee.md` });
    expect(row("short")).toMatchObject({ scope: "builtin", source: "Zentrova", skillPath: "builtin:skills/short/SKILL.md" });
    expect(row("deploy")!.description).toBe("Déployer · Déploie $ARGUMENTS · Args: <env>");
    expect(row("ancien")!.redirectTo).toBe("short");
    expect(catalog.some((e) => e.name === "_draft" || e.name === "vide")).toBe(false);
  });

  it("skips the project folders without a project, and reads bodies without their front matter", async () => {
    const files = memoryFiles(TREE);
    const catalog = await loadSkillCatalog("", { dirs: dirsFor(""), files });
    expect(catalog.find((e) => e.name === "revue-code")!.scope).toBe("user");
    expect(await readSkillBody(`${HOME}/.kelvra/commands/deploy.md`, "", files)).toBe("Déploie $ARGUMENTS");
    expect(await readSkillBody("builtin:skills/short/SKILL.md", "")).toMatch(/^# \/short/);
    await expect(readSkillBody("builtin:skills/nope/SKILL.md", "")).rejects.toThrow("skill embarquée introuvable : builtin:skills/nope/SKILL.md");
  });

  it("gives the built-in skills the texts users see", async () => {
    const catalog = await loadSkillCatalog("", { dirs: [], files: memoryFiles({}) });
    expect(catalog.map((e) => [e.name, e.description])).toEqual([
      ["rephrase", "Checkpoint d'alignement + anticipation. Args : [--doc-first] = lire la doc reliée avant de reformuler."],
      ["short", "Réponse ultra-compacte calibrée — max N lignes, chaque ligne = titre (≤ M mots) + détail (≤ P mots), regroupables en sections. Invoquer sur /short."],
      ["why", "Explication neutre sans excuse"],
    ]);
    for (const e of catalog) expect(await readSkillBody(e.skillPath, "")).toContain("**Arguments reçus :** `$ARGUMENTS`");
    expect(parseSkillFrontMatter(await (await import("$features/builtin-skills")).loadBuiltinSkill("builtin:skills/short/SKILL.md"))!.argumentHint).toBe(
      "<lignes> <mots-titre> <mots-détail> [sujet]",
    );
  });
});

describe("store", () => {
  let files: ReturnType<typeof memoryFiles>;
  const watches: Array<{ paths: string[]; fire: () => void; stopped: boolean }> = [];
  beforeEach(() => {
    files = memoryFiles(TREE);
    watches.length = 0;
    setSkillsEnvironmentForTests({
      dirs: async (p) => dirsFor(p),
      files: () => files,
      watch: async (paths, onChange) => {
        const w = { paths, fire: () => onChange([{ path: paths[0]!, kind: "modify" }]), stopped: false };
        watches.push(w);
        return () => void (w.stopped = true);
      },
    });
    vi.spyOn(console, "warn").mockImplementation(() => {});
  });
  afterEach(() => {
    setSkillsEnvironmentForTests(null);
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  it("loads once per project and waits for a load in flight", async () => {
    const [a, b] = await Promise.all([ensureSkillCatalog(PROJECT), waitSkillCatalog(PROJECT)]);
    expect([a, b, skillsStore.projectKey]).toEqual([true, true, PROJECT]);
    expect(await waitSkillCatalog("/other", 3000)).toBe(true);
    expect(skillsStore.projectKey).toBe("/other");
  });

  it("keeps the previous catalogue when a load fails", async () => {
    await ensureSkillCatalog(PROJECT);
    const before = skillsStore.catalog;
    setSkillsEnvironmentForTests({ dirs: async () => Promise.reject(new Error("disque")), files: () => files });
    Object.assign(skillsStore, { catalog: before, loaded: true, projectKey: PROJECT });
    expect(await ensureSkillCatalog(PROJECT, true)).toBe(false);
    expect(skillsStore.catalog).toBe(before);
  });

  it("signs each folder by its files' times and sizes, underscore files included", async () => {
    const size = (path: string) => TREE[path]!.length;
    const sig = await skillsSignature(PROJECT);
    expect(sig.split("\n")).toEqual([
      `${HOME}/.kelvra/skills:Revue Code:0:${size(`${HOME}/.kelvra/skills/Revue Code/SKILL.md`)}|ke-secret:0:${size(`${HOME}/.kelvra/skills/ke-secret/SKILL.md`)}|short:0:${size(`${HOME}/.kelvra/skills/short/SKILL.md`)}|vide:0:${size(`${HOME}/.kelvra/skills/vide/SKILL.md`)}`,
      `${PROJECT}/.kelvra/skills:ancien:0:${size(`${PROJECT}/.kelvra/skills/ancien/SKILL.md`)}|privee:0:${size(`${PROJECT}/.kelvra/skills/privee/SKILL.md`)}|revue-code:0:${size(`${PROJECT}/.kelvra/skills/revue-code/SKILL.md`)}`,
      `${HOME}/.kelvra/commands:_draft.md:0:${size(`${HOME}/.kelvra/commands/_draft.md`)}|deploy.md:0:${size(`${HOME}/.kelvra/commands/deploy.md`)}`,
      `${PROJECT}/.kelvra/commands:privee.md:0:${size(`${PROJECT}/.kelvra/commands/privee.md`)}`,
    ]);
    expect(await skillsSignature("/nowhere")).toContain("/nowhere/.kelvra/skills:missing");
  });

  it("reloads after a watched edit, 300 ms after the last event, and stops every watcher", async () => {
    vi.useFakeTimers();
    await ensureSkillCatalog(PROJECT);
    const stop = startSkillsWatcher(PROJECT);
    await vi.advanceTimersByTimeAsync(0);
    expect(watches.map((w) => w.paths[0])).toEqual(dirsFor(PROJECT).map((d) => d.dir));
    files.write(`${PROJECT}/.kelvra/skills/revue-code/SKILL.md`, "> Nouvelle description\n");
    watches[1]!.fire();
    await vi.advanceTimersByTimeAsync(200);
    watches[1]!.fire();
    await vi.advanceTimersByTimeAsync(299);
    expect(skillsStore.catalog.find((e) => e.name === "revue-code")!.description).toBe("Revue du projet");
    await vi.advanceTimersByTimeAsync(10);
    await vi.waitFor(() => expect(skillsStore.catalog.find((e) => e.name === "revue-code")!.description).toBe("Nouvelle description"));
    stop();
    expect(watches.every((w) => w.stopped)).toBe(true);
  });

  it("a stop during the setup also ends the watchers the setup makes", async () => {
    const stop = startSkillsWatcher(PROJECT);
    stop();
    await vi.waitFor(() => expect(watches.length).toBe(4));
    expect(watches.every((w) => w.stopped)).toBe(true);
  });

  it("offers the model the invocable skills sorted by name, hidden names left out", async () => {
    await ensureSkillCatalog(PROJECT);
    const { modelSkills } = await import("./store");
    const block = buildAvailableSkillsBlock(modelSkills(skillsStore.catalog));
    const lines = block.split("\n");
    expect(lines[0]).toBe("<available_skills>");
    expect(lines.at(-1)).toBe("</available_skills>");
    expect(JSON.parse(lines[5]!).map((e: { name: string }) => e.name)).toEqual(["deploy", "privee", "rephrase", "revue-code", "short", "why"]);
    const entry = (name: string) => ({ name, description: "", skillPath: name, scope: "user" as const, source: "", disableModelInvocation: false });
    // Plain code-unit order: capitals first.
    expect(JSON.parse(buildAvailableSkillsBlock([entry("b"), entry("B")]).split("\n")[5]!).map((e: { name: string }) => e.name)).toEqual(["B", "b"]);
  });

  it.each([
    [{ name: "  " }, READ_SKILL_TEXTS.noName],
    [{ name: 3 }, READ_SKILL_TEXTS.noName],
    [{ name: "absent" }, READ_SKILL_TEXTS.absent("absent")],
    [{ name: "ke-secret" }, READ_SKILL_TEXTS.absent("ke-secret")],
    [{ name: "ancien" }, READ_SKILL_TEXTS.userOnly("ancien")],
  ])("read_skill %j fails with its text", async (input, text) => {
    await expect(readSkillTool(input, PROJECT)).rejects.toThrow(text);
  });

  it("read_skill gives the body with untrimmed arguments, and refuses a user-only skill", async () => {
    files.write(`${PROJECT}/.kelvra/skills/privee/SKILL.md`, "---\ndescription: Réservée\ndisable-model-invocation: true\n---\nCorps");
    await expect(readSkillTool({ name: "privee" }, PROJECT)).resolves.toContain("Commande du projet");
    files.files.delete(`${PROJECT}/.kelvra/commands/privee.md`);
    await expect(readSkillTool({ name: "privee" }, PROJECT)).rejects.toThrow(READ_SKILL_TEXTS.userOnly("privee"));
    expect(await readSkillTool({ name: "deploy", arguments: "  prod $& " }, PROJECT)).toBe(
      `Skill deploy\nSource : ${HOME}/.kelvra/commands/deploy.md\nFichiers annexes : relatifs à ce fichier.\n\nDéploie   prod $& `,
    );
  });
});
