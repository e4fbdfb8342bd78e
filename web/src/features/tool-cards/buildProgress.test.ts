import { describe, expect, it } from "vitest";
import { buildLabel, buildPlanFromCommand, hasBuildMarkers, isBuildRun, isKeFixBuildCommand, isRawBuildCommand } from "$features/timeline";
import {
  buildIdTooltip,
  buildOverallStatus,
  buildPlanFromSteps,
  buildStepRows,
  logToggleLabel,
  parseBuildProgress,
  shortBuildId,
  unattributedSeconds,
} from "./buildProgress";
import { hasBuildFailureMarker } from "$features/agent-guards";

describe("build command recognition", () => {
  it.each([
    // command, repair build, raw build, label, plan kind
    ["bash scripts/ke-fix-build.sh --fix abc", true, false, "ke-fix-build.sh", "ke-fix"],
    ['cd wt && "./ke-fix-build.sh"', true, false, "ke-fix-build.sh", "ke-fix"],
    ["(./ke-fix-build.sh)", false, false, "ke-fix-build.sh", "unknown"],
    ["./dev.sh --slot 3", false, true, "dev.sh", "dev"],
    ["SLOT=2 bash scripts/dev-ready.sh", false, true, "dev-ready.sh", "dev"],
    ["python3 tools/build-release.py --public publish-release.sh", false, true, "build-release.py", "release"],
    ["./build-local.sh", false, true, "build-local.sh", "local"],
    ["cmake --build build -j4", false, true, "cmake --build", "native-compile"],
    ["cd x && cmake --build build --target check", false, true, "cmake --build --target check", "native-compile"],
    ["ctest --test-dir build -R Suite", false, true, "ctest", "native-compile"],
    ["npm run check", false, true, "npm run check", "page-check"],
    ["npx svelte-check", false, true, "build", "page-check"],
    ["npm run test -- foo", false, true, "npm run test", "page-test"],
    ["npx vitest run src/a.test.ts", false, true, "build", "page-test"],
    ["vite build", false, true, "build", "native-compile"],
    ["keb -r", false, true, "keb", "release"],
    ["keb", false, true, "keb", "local"],
    ["echo cmake --build", false, false, "cmake --build", "native-compile"],
    ["make -j4", false, false, "build", "unknown"],
    ["cargo build", false, false, "build", "unknown"],
    ["ninja -C build", false, false, "build", "unknown"],
    ["go build ./...", false, false, "build", "unknown"],
    ["gradle assemble", false, false, "build", "unknown"],
    ["mvn package", false, false, "build", "unknown"],
    ["", false, false, "build", "unknown"],
  ])("%j", (command, fix, raw, label, kind) => {
    expect(isKeFixBuildCommand(command)).toBe(fix);
    expect(isRawBuildCommand(command)).toBe(raw);
    expect(buildLabel(command)).toBe(label);
    expect(buildPlanFromCommand(command).kind).toBe(kind);
  });

  it("counts a run by its markers whatever its command", () => {
    expect(isBuildRun({ command: "make", hasBuildMarkers: hasBuildMarkers("x\n::ke-build:: phase=compile status=running") })).toBe(true);
    expect(hasBuildMarkers("[build] ok\nBUILD OK")).toBe(false);
    expect(hasBuildMarkers("  ::ke-build:: phase=compile")).toBe(false);
  });

  it.each([
    ["build-release.sh --public publish-release.sh", ["tests", "compile", "bundle", "swap", "publish"], true],
    ["build-release.sh --public --go publish-release.sh", ["tests", "compile", "bundle", "swap", "publish"], false],
    ["keb -rp --public", ["tests", "compile", "bundle", "swap", "publish"], false],
    ["DRY_RUN=0 build-release.sh", ["compile", "bundle", "swap"], false],
  ])("release plan of %j", (command, keys, simulated) => {
    const plan = buildPlanFromCommand(command);
    expect(plan.steps.map((s) => s.key)).toEqual(keys);
    expect(plan.steps.at(-1)!.simulated === true).toBe(simulated);
    if (simulated) expect(plan.steps.at(-1)!.label).toBe("Publication simulée");
  });
});

describe("build progress reading", () => {
  it("reads the marker lines of each kind and keeps them out of the last line", () => {
    const p = parseBuildProgress(
      [
        "::ke-build:: build_id=123E4567-E89B-12D3-A456-426614174000 journal=%2Ftmp%2Fj.log",
        "::ke-build:: build_id=nodb-1-2",
        "::ke-build:: phase=typecheck status=done duration=3.5",
        "::ke-build:: phase=compile status=running",
        "::ke-build:: raw_step=seed status=skipped",
        "::ke-build:: raw_step=cpp status=done duration=40",
        "::ke-build:: step_details step=compile count=3",
        "::ke-build:: step_detail step=compile label=link%20zv duration=1 status=running",
        "::ke-build:: step_detail step=compile label=link%20zv duration=2.5",
        "::ke-build:: step_detail step=compile label=other duration=-1",
        "::ke-build:: ccache_summary events=10 cacheable=8 hits=6 misses=2 passthrough=2 errors=0 hit_ms=100 compile_ms=900 restore_ms=50 restored_bytes=2048",
        "::ke-build:: cpp_summary executed=12 total=40 work=88.5 build_script_compile=1 build_script_run=2 app_lib=30 app_bin=5 other=50",
        "::ke-build:: cpp_unit name=log.cpp version=1 target=zv_core mode=build start=3 duration=0.4",
        "::ke-build:: fresh=3 total=9",
        "plain line",
        "::ke-build:: status=success",
      ].join("\n"),
    );
    expect(p.buildId).toBe("123e4567-e89b-12d3-a456-426614174000");
    expect(p.journalPath).toBe("/tmp/j.log");
    expect(p.typecheckStatus).toBe("done");
    expect(p.typecheckDuration).toBe(3.5);
    expect(p.compileStatus).toBe("running");
    expect(p.steps.seed).toEqual({ status: "skipped", duration: 0 });
    expect(p.rawNativeStatus).toBe("done");
    expect(p.rawNativeDuration).toBe(40);
    expect(p.stepDetailCounts.compile).toBe(3);
    expect(p.stepDetails.compile).toEqual([{ label: "link zv", duration: 2.5, count: 1, other: false, running: false }]);
    expect(p.cacheSummary).toMatchObject({ hits: 6, restoredBytes: 2048 });
    expect(p.compileUnitCount).toBe(12);
    expect(p.compileUnitsTotal).toBe(40);
    expect(p.compileCategorySeconds).toMatchObject({ appLib: 30, other: 50 });
    expect(p.compileUnits).toEqual([{ name: "log.cpp", version: "1", target: "zv_core", mode: "build", start: 3, duration: 0.4 }]);
    expect([p.cacheFresh, p.cacheTotal]).toEqual([3, 9]);
    expect(p.overall).toBe("success");
    expect(p.lastLine).toBe("plain line");
  });

  it("reads a refusal with its decoded reason, raw when it cannot be decoded", () => {
    expect(parseBuildProgress("::ke-build:: status=refused reason=gate%20ferm%C3%A9")).toMatchObject({ overall: "refused", refusedReason: "gate fermé" });
    expect(parseBuildProgress("::ke-build:: status=refused reason=%E0%A4%A")).toMatchObject({ overall: "refused", refusedReason: "%E0%A4%A" });
  });

  it("marks the run failed on a failed raw step, read the same by the wake guard", () => {
    const line = "::ke-build:: raw_step=frontend status=failed duration=2";
    expect(parseBuildProgress(line)).toMatchObject({ overall: "failed", rawFrontendStatus: "failed", rawFrontendDuration: 2 });
    expect(hasBuildFailureMarker(line)).toBe(true);
  });

  it.each([
    ["\x1b[32m   Compiling\x1b[0m alpha v1\r\n", { currentUnit: "alpha", rawPhase: "native-compile" }],
    ["[12/40] Building CXX object core/CMakeFiles/zv_core.dir/src/log.cpp.o", { ratio: 0.3, unitCur: 12, unitTotal: 40, currentUnit: "log.cpp", rawPhase: "native-compile" }],
    ["[50/40] Building CXX object x.o", { ratio: null, unitCur: null }],
    ["progress [ 7/0]", { ratio: null }],
    ["ninja: no work to do.", { rawCompileFinished: true, rawPhase: "native-compile" }],
    ["vite v5.4.0 building for production...\r✓ 120 modules transformed.", { rawPhase: "front-compile", lastLine: "✓ 120 modules transformed." }],
    ["build: 40/40 units · 12.5s", { rawCompileSeconds: 12.5 }],
    ["[boot] zentrova-desktop 1.4.0 ready", { rawPhase: "ready", rawReady: true }],
    ["Signing bundle", { rawPhase: "bundle" }],
    ["Test project /w/build\n    Start 1: Suite.case\n1/3 Test #1: Suite.case ....   Passed    0.01 sec", { lastLine: "1/3 Test #1: Suite.case ....   Passed    0.01 sec" }],
    ["src/a.ts(3,1): error TS2322: Type 'x'\n    at foo (src/a.ts:3:1)", { lastLine: "src/a.ts(3,1): error TS2322: Type 'x'" }],
    [" ✓ src/a.test.ts (3 tests) 20ms\n Test Files  1 passed (1)", { lastLine: " Test Files  1 passed (1)" }],
  ])("reads %j", (output, expected) => expect(parseBuildProgress(output)).toMatchObject(expected));

  it("starts empty", () => expect(parseBuildProgress("")).toMatchObject({ overall: "running", lastLine: "", steps: {} }));
});

describe("build statuses and rows", () => {
  it.each([
    ["failed", 0, false, false, false, "failed"],
    ["running", 0, false, false, false, "success"],
    ["running", 2, false, false, false, "failed"],
    ["running", null, false, false, true, "interrupted"],
    ["running", null, true, true, false, "running"],
    ["running", 0, true, true, false, "running"],
  ] as const)("overall %s exit %s running %s job %s orphan %s → %s", (o, exit, running, job, orphan, status) =>
    expect(buildOverallStatus(o, exit, running, job, orphan)).toBe(status),
  );

  it("leaves every row without status for a run that failed before any progress", () => {
    const rows = buildStepRows(buildPlanFromCommand("build-local.sh"), parseBuildProgress("boom"), "failed");
    expect(rows.map((r) => r.status)).toEqual([null, null, null]);
  });

  it("fills a plain plan's rows around its active step", () => {
    const plan = buildPlanFromCommand("build-local.sh");
    const running = parseBuildProgress("Bundling app");
    expect(buildStepRows(plan, running, "running").map((r) => [r.status, r.active])).toEqual([["done", false], ["running", true], [null, false]]);
    expect(buildStepRows(plan, running, "failed").map((r) => r.status)).toEqual(["done", "failed", null]);
    expect(buildStepRows(plan, running, "success").map((r) => r.status)).toEqual(["done", "done", "done"]);
  });

  it("takes a repair plan's statuses from its markers only", () => {
    const plan = buildPlanFromCommand("ke-fix-build.sh");
    const p = parseBuildProgress("::ke-build:: phase=typecheck status=done duration=2\n::ke-build:: phase=tests status=running");
    expect(buildStepRows(plan, p, "running").map((r) => r.status)).toEqual(["done", "running", null, null]);
    expect(buildStepRows(plan, p, "failed").map((r) => r.status)).toEqual(["done", "failed", null, null]);
  });

  it("makes a plan of the reported steps", () => {
    expect(buildPlanFromSteps(parseBuildProgress("::ke-build:: raw_step=ready status=done\n::ke-build:: raw_step=init status=done"))!.steps.map((s) => s.key)).toEqual(["init", "ready"]);
    expect(buildPlanFromSteps(parseBuildProgress("x"))).toBeNull();
  });

  it("reads the small helpers", () => {
    expect(unattributedSeconds(45, [20.04, 20])).toBe(5);
    expect(unattributedSeconds(10, [10])).toBe(0);
    expect(Object.is(unattributedSeconds(0.04, [0.04]), -0)).toBe(false);
    expect(logToggleLabel("", "running", true)).toBe("Logs");
    expect(logToggleLabel("x", "failed", false)).toBe("Voir l’erreur complète");
    expect(logToggleLabel("x", "success", false)).toBe("Voir les logs");
    expect(logToggleLabel("", "running", false)).toBe("Voir les logs");
    expect(logToggleLabel("compiling", "running", false)).toBe("compiling");
    expect(shortBuildId("123e4567-e89b")).toBe("123e4567");
    expect(shortBuildId("1234")).toBeNull();
    expect(buildIdTooltip("abc", "/j")).toBe("abc\nCliquer pour copier\n/j");
    expect(buildIdTooltip(null, "/j")).toBe("");
  });
});
