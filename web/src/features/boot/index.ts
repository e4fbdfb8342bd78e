export { runMainBoot, type BootEnv, type BootHandle } from "./mainBoot.ts";
export { BootBarrier, REQUIRED_PHASES, type StepState } from "./barrier.ts";
export { makeBootId, installBootIdentity, currentBootId, type BootIdentity } from "./bootId.ts";
export { computeReloadKind, type ReloadKind } from "./reloadKind.ts";
export { runtimeTitle } from "./title.ts";
export { setSaveStallSource, type SaveStallSource, type PendingSave } from "./saveStall.ts";
export { applyStoredTheme } from "./appearance.ts";
