// The local speech-to-text engine as the page knows it: one store per page for the model's
// state, its install and deletion, and the readiness check made before a local dictation.
import { invoke, listen } from "$lib/bridge";
import { reportUserFacingError } from "$features/agent-guards";
import { installedSize, readDownloadProgress, sttLocalErrorCode, type DownloadProgress, type SttLocalFile } from "./dictation";

export interface SttLocalStatus {
  dir: string;
  ready: boolean;
  files: SttLocalFile[];
  helper?: string;
}

export interface LocalEngineState {
  status: SttLocalStatus | null;
  errorText: string | null;
  downloading: boolean;
  checked: boolean;
  progress: DownloadProgress | null;
  proposalOpen: boolean;
  deleteArmed: boolean;
}

/** What the model panel shows, in this order of precedence. */
export type LocalEnginePanel =
  | { kind: "downloading"; progress: DownloadProgress | null }
  | { kind: "helper-missing" }
  | { kind: "installed"; size: number }
  | { kind: "absent" }
  | { kind: "error"; code: string }
  | { kind: "checking" };

const errText = (err: unknown) => (err instanceof Error ? err.message : String(err));

export function localEnginePanel(s: LocalEngineState): LocalEnginePanel {
  if (s.downloading) return { kind: "downloading", progress: s.progress };
  const code = s.errorText !== null ? sttLocalErrorCode(s.errorText) : null;
  if (code === "stt_local_engine_missing") return { kind: "helper-missing" };
  if (s.status?.ready) return { kind: "installed", size: installedSize(Array.isArray(s.status.files) ? s.status.files : []) };
  if (s.status) return { kind: "absent" };
  if (code) return { kind: "error", code };
  return { kind: "checking" };
}

/** Whether the engine is there at all, for the settings card: unknown while checking. */
export function localEnginePresent(s: LocalEngineState): boolean | null {
  const kind = localEnginePanel(s).kind;
  return kind === "helper-missing" ? false : kind === "checking" ? null : true;
}

const initialState = (): LocalEngineState => ({
  status: null,
  errorText: null,
  downloading: false,
  checked: false,
  progress: null,
  proposalOpen: false,
  deleteArmed: false,
});

function createLocalEngineStore() {
  let state = initialState();
  const subscribers = new Set<(s: LocalEngineState) => void>();
  let refreshing: Promise<void> | null = null;

  const set = (patch: Partial<LocalEngineState>) => {
    state = { ...state, ...patch };
    for (const run of subscribers) run(state);
  };
  const failed = (err: unknown) => {
    const text = errText(err);
    reportUserFacingError("voxtral", err, { code: sttLocalErrorCode(text) });
    set({ status: null, errorText: text });
  };

  return {
    subscribe(run: (s: LocalEngineState) => void): () => void {
      subscribers.add(run);
      run(state);
      return () => subscribers.delete(run);
    },
    get: () => state,

    /** One `stt_local_status` at a time; concurrent callers share it. */
    refresh(): Promise<void> {
      refreshing ??= invoke<SttLocalStatus>("stt_local_status")
        .then(
          (status) => set({ status, errorText: null, checked: true }),
          (err) => set({ status: null, errorText: errText(err), checked: true }),
        )
        .finally(() => (refreshing = null));
      return refreshing;
    },

    async install(): Promise<void> {
      if (state.downloading) return;
      set({ downloading: true, errorText: null, progress: null });
      const stop = await listen("stt-local://download-progress", (e) => {
        const next = readDownloadProgress(e.payload);
        if (next) set({ progress: next });
      }).catch(() => () => {});
      try {
        set({ status: await invoke<SttLocalStatus>("stt_local_download"), errorText: null });
      } catch (err) {
        failed(err);
      } finally {
        set({ checked: true, downloading: false, progress: null });
        stop();
      }
    },

    armDelete: () => set({ deleteArmed: true }),
    disarmDelete: () => set({ deleteArmed: false }),

    async remove(): Promise<void> {
      if (state.downloading) return;
      set({ deleteArmed: false });
      try {
        set({ status: await invoke<SttLocalStatus>("stt_local_delete"), errorText: null });
      } catch (err) {
        failed(err);
      }
      set({ checked: true });
    },

    setProposalOpen: (open: boolean) => set({ proposalOpen: open }),

    /** Back to nothing known, for tests. */
    reset: () => {
      state = initialState();
      refreshing = null;
    },
  };
}

export const localEngine = createLocalEngineStore();

type ProposalOpener = () => void | Promise<void>;
const proposalOpeners = new Set<ProposalOpener>();

/** Called when a local dictation finds the model missing; returns the unregistration. */
export function registerInstallProposalOpener(open: ProposalOpener): () => void {
  proposalOpeners.add(open);
  return () => proposalOpeners.delete(open);
}

/** Before a local dictation: true when the model is ready; otherwise every install proposal opener
 *  is called and the dictation should not start. */
export async function checkLocalEngineReady(): Promise<boolean> {
  try {
    const status = await invoke<SttLocalStatus>("stt_local_status");
    if (status?.ready === true) return true;
  } catch (err) {
    console.warn("[stt-local] moteur indisponible :", errText(err).slice(0, 160));
  }
  for (const open of proposalOpeners) {
    try {
      await open();
    } catch (err) {
      console.warn("[stt-local] ouverture de la proposition d'install échouée :", err);
    }
  }
  return false;
}
