// The phase ids of the loaded repair plan, in plan order; empty while no plan is loaded. The
// plan's owner plugs them in at start; the session-state tools read them at their calls.
let planPhaseIds: () => readonly string[] = () => [];

/** The repair plan's owner plugs its phase ids in here. */
export function setRepairPlanPhaseSource(source: (() => readonly string[]) | null): void {
  planPhaseIds = source ?? (() => []);
}

export const repairPlanPhaseIds = (): readonly string[] => planPhaseIds();
