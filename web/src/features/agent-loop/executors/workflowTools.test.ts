import { describe, expect, it } from "vitest";
import { isActiveRepairPhase, workflowToolRefusal } from "./workflowTools";

const FINALIZE = "ke-fix inactif — `ke_fix_finalize` est réservé à une session ke-fix (rapport final compris)";
const STOP = "ke-fix inactif — `ke_fix_stop` est réservé à une session ke-fix active";

describe("workflow tool availability", () => {
  it.each([
    ["1", true],
    ["2.0", true],
    ["4.3b", true],
    ["4", true],
    ["5", false],
    ["12", false],
    ["🏁 terminé", false],
    ["", false],
    [undefined, false],
    [3, false],
  ])("phase %s active: %s", (phase, active) => expect(isActiveRepairPhase(phase)).toBe(active));

  it.each([
    ["ke_fix_finalize", "3.1", null],
    ["ke_fix_finalize", "🏁 terminé", null],
    ["ke_fix_finalize", undefined, FINALIZE],
    ["ke_fix_stop", "2.0", null],
    ["ke_fix_stop", "🏁 terminé", STOP],
    ["ke_fix_stop", "", STOP],
    ["ke_fix_gate", undefined, null],
    ["read_file", undefined, null],
  ])("%s in phase %s", (tool, phase, refusal) => expect(workflowToolRefusal(tool, phase)).toBe(refusal));
});
