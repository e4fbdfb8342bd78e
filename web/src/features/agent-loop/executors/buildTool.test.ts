import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { memoryStorage, setGuardStorage, wakeScheduler } from "$features/agent-guards";
import { setFlavor } from "$lib/flavor";
import { toolsForModel, publicToolCatalogue } from "$features/agent/tools";
import { unwrapGuardedCommand } from "../index";
import { API_BASE_TEXT, buildTool, NOT_PRODUCT_REPOSITORY_TEXT } from "./buildTool";
import { bgJobs } from "./bgJobs";

let root = "";
let other = "";
let shell: FakeShell;
beforeAll(() => {
  root = mkdtempSync(join(tmpdir(), "zv-build-tool-"));
  mkdirSync(join(root, "repo", "scripts"), { recursive: true });
  mkdirSync(join(root, "repo", "web"), { recursive: true });
  writeFileSync(join(root, "repo", "scripts", "run-tests"), "#!/bin/bash\n");
  writeFileSync(join(root, "repo", "web", "package.json"), "{}");
  writeFileSync(join(root, "repo", "CMakeLists.txt"), "cmake_minimum_required(VERSION 3.25)\nproject(zentrova_desktop VERSION 1.0 LANGUAGES CXX)\n");
  other = join(root, "other");
  mkdirSync(join(other, "scripts"), { recursive: true });
  mkdirSync(join(other, "web"), { recursive: true });
  writeFileSync(join(other, "scripts", "run-tests"), "");
  writeFileSync(join(other, "web", "package.json"), "{}");
  writeFileSync(join(other, "CMakeLists.txt"), "project(someone_else)\n");
});
afterAll(() => rmSync(root, { recursive: true, force: true }));
beforeEach(() => {
  setGuardStorage(memoryStorage());
  shell = installFakeShell({
    "plugin:fs|exists": (a: { path: string }) => existsSync(a.path),
    "plugin:fs|read_text_file": (a: { path: string }) => readFileSync(a.path, "utf8"),
    bash_bg_start: (a: { args: { id: string; sandbox: boolean } }) => ({ id: a.args.id, sandbox: a.args.sandbox }),
    bash_bg_list: () => [{ id: "bg-b1", status: "running", command: "x", started_at: 1 }],
    append_park_event: () => null,
  });
  vi.spyOn(console, "info").mockImplementation(() => {});
  wakeScheduler().cancelAll();
});
afterEach(() => {
  bgJobs.stopPolling();
  shell.uninstall();
  setGuardStorage(null);
  vi.restoreAllMocks();
});

const run = (input: Record<string, unknown>, projectPath = join(root, "repo")) =>
  buildTool({ call: { id: "b1", name: "build", input }, input, projectPath, root: projectPath, context: { projectPath, convId: "c-build" } } as never);

describe("build", () => {
  it.each([
    [{ target: "check" }, /^cmake -S \. -B build .* && cmake --build build -j 4 && \(cd web && npm run check\)$/, true],
    [{ target: "test", test_filter: "Tools.*" }, /ctest --test-dir build --output-on-failure -R 'Tools\.\*' && \(cd web && npm run test\)$/, true],
    [{ target: "dev", slot: 3 }, /^make run BUILD=build-slot3$/, false],
    [{ target: "dev", api_base: "prod" }, /&& build\/bin\/zentrova-desktop$/, false],
    [{ target: "local", slot: 0 }, /^make build BUILD=build$/, false],
    [{ target: "local", slot: 100 }, /^make build BUILD=build$/, false],
    [{ target: "release", public: true }, /^bash scripts\/run-tests build && cmake -S \. -B build-release .*-DCMAKE_BUILD_TYPE=Release/, false],
    [{ target: "fix" }, /&& bash scripts\/run-tests build$/, false],
  ])("%j starts its job", async (input, command, sandbox) => {
    const r = await run(input);
    expect(r.isError).toBe(false);
    expect(r.output).toMatch(/Started in background\. bg_id=bg-b1/);
    const args = (shell.callsOf("bash_bg_start")[0]!.args as { args: { command: string; sandbox: boolean; id: string } }).args;
    expect(unwrapGuardedCommand(args.command)).toMatch(command);
    expect(args).toMatchObject({ sandbox, id: "bg-b1" });
    expect(wakeScheduler().pendingFor("c-build")[0]).toMatchObject({ reason: `build ${input.target} terminé` });
  });

  it.each([
    [{ target: "deploy" }, 'target invalide : "deploy". Valeurs acceptées : check | test | dev | local | release | fix.'],
    [{}, 'target invalide : "". Valeurs acceptées : check | test | dev | local | release | fix.'],
    [{ target: "local", api_base: "prod" }, API_BASE_TEXT],
    [{ target: "dev", api_base: "staging" }, API_BASE_TEXT],
    [{ target: "check", test_filter: "x" }, "test_filter est réservé au target test."],
    [{ target: "test", test_filter: "a'; rm -rf ~" }, "test_filter invalide : lettres, chiffres et . * | ^ $ : _ - uniquement (200 caractères au plus)."],
  ])("%j fails", async (input, text) => {
    expect(await run(input)).toMatchObject({ output: text, isError: true });
    expect(shell.callsOf("bash_bg_start")).toHaveLength(0);
  });

  it("sends other projects to run_bash", async () => {
    expect(await run({ target: "check" }, other)).toMatchObject({ output: NOT_PRODUCT_REPOSITORY_TEXT, isError: true });
    expect(NOT_PRODUCT_REPOSITORY_TEXT).toContain("run_bash");
  });

  it("is offered to the model in the developer flavour only", () => {
    const names = () => toolsForModel().map((t) => t.name);
    setFlavor("public");
    expect(names()).not.toContain("build");
    setFlavor("developer");
    expect(names()).toContain("build");
    expect(toolsForModel("gpt-5").map((t) => t.name)).toContain("build");
    expect(publicToolCatalogue().map((t) => t.name)).not.toContain("build");
    setFlavor("public");
  });
});
