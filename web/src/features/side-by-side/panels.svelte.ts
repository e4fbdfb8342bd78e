// The panels installed over the window: kept in step with the open tabs and the round-hold gate,
// with the multi-variant launch, the `/ke-vs` command and the step aligner.
import { untrack } from "svelte";
import { setDevSlashCommand, tabsState } from "$features/tabs";
import { setMultiVariantLaunch } from "$features/chat-view";
import { onFlavor } from "$lib/flavor";
import { bindLaunch } from "$features/context-build";
import { multiVariantPorts } from "./launch";
import { isBroadcastTarget, VS_BROADCAST_EVENT, type BroadcastDetail } from "./variantLaunch";

/** A targeted panel receiving a repair command joins the broadcast's launch before it sends. */
function bindBroadcastLaunch(event: Event): void {
  const detail = ((event as CustomEvent).detail ?? {}) as Partial<BroadcastDetail>;
  if (!detail.contextLaunchId || !/^\s*\/ke-fix\b/i.test(detail.text ?? "")) return;
  for (const id of panelsState.panelTabIds) {
    if (!isBroadcastTarget(id, detail)) continue;
    const convId = tabsState.getStore(id)?.convId;
    if (convId) bindLaunch(convId, detail.contextLaunchId);
  }
}
import type { PanelsState } from "./panelsState.svelte";
import { panelsState } from "./windowPanels";
import { installScrollEdges } from "./scrollEdges";
import { setStepAligner, type StepAligner } from "./panelSync";
import { CFG_CHANGED_EVENT, cfgValue } from "$lib/tuning";
import { lazyPart, loadPart } from "$lib/ui";

export const VS_USAGE = "Usage : `/ke-vs` (entrer ou quitter) · `/ke-vs split` · `/ke-vs git` · `/ke-vs off`";

/** `/ke-vs [split|git|off]`: the developer flavor's way into the panels; a text answered is shown. */
export async function keVsCommand(args: string, state: PanelsState = panelsState): Promise<string | undefined> {
  const word = args.trim().toLowerCase();
  if (word === "") {
    state.toggle();
    return undefined;
  }
  if (word === "off") {
    await state.exitWithCleanup();
    return undefined;
  }
  if (word !== "split" && word !== "git") return VS_USAGE;
  state.enter();
  if (word === "split") {
    // Asked twice, split stays split.
    state.inputMode = "split";
    return undefined;
  }
  return state.provisionWorktrees();
}

let uninstall: (() => void) | null = null;

// The aligner carries the variant diff's registry: it loads with the panels' bar, at their first
// opening. Without it the panels still open, unaligned.
let loadedAligner: StepAligner | null = null;
const alignerPart = lazyPart("Alignement des étapes", () => import("./stepAligner"));
export async function loadStepAligner(): Promise<void> {
  try {
    loadedAligner = (await loadPart(alignerPart)).panelStepAligner;
    if (uninstall) setStepAligner(loadedAligner);
  } catch (err) {
    console.warn(`[side-by-side] ${err instanceof Error ? err.message : String(err)}`);
  }
}

/** Installed once by the root: the providers, and the two effects on open tabs and hold scope. */
export function installPanels(): () => void {
  if (uninstall) return uninstall;
  const removeProviders = panelsState.install();
  const stopScrollEdges = installScrollEdges();
  const readWidth = () => panelsState.setPanelWidth(cfgValue("vs_panel_width"));
  readWidth();
  window.addEventListener(CFG_CHANGED_EVENT, readWidth);
  setMultiVariantLaunch(multiVariantPorts());
  // The identity serves the flavour after the first frame: the command follows it.
  const stopFlavor = onFlavor((f) => setDevSlashCommand("/ke-vs", f === "developer" ? (args) => keVsCommand(args) : null));
  if (loadedAligner) setStepAligner(loadedAligner);
  // Capture phase: the binding is in place before a panel's own listener sends.
  window.addEventListener(VS_BROADCAST_EVENT, bindBroadcastLaunch, true);
  const stopEffects = $effect.root(() => {
    $effect(() => {
      const ids = tabsState.tabs.map((t) => t.id);
      untrack(() => panelsState.forgetClosedTabs(ids));
    });
    $effect(() => {
      void panelsState.holdScope;
      untrack(() => panelsState.syncHold());
    });
  });
  uninstall = () => {
    stopEffects();
    removeProviders();
    stopScrollEdges();
    window.removeEventListener(CFG_CHANGED_EVENT, readWidth);
    setMultiVariantLaunch(null);
    stopFlavor();
    setDevSlashCommand("/ke-vs", null);
    setStepAligner(null);
    window.removeEventListener(VS_BROADCAST_EVENT, bindBroadcastLaunch, true);
    uninstall = null;
  };
  return uninstall;
}
