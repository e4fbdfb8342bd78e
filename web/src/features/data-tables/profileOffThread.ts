// A data file's profile in a worker, so that reading and counting a large file never holds the
// page, stopped past a time bound. Where no worker can run (tests without a DOM, a worker refused
// at start), the same profile runs on the calling thread.
import { PROFILE_TIME_LIMIT_MS } from "./limits";
import { profileDataFile, type DataFileProfile } from "./profileFile";
import { QUERY_HINT } from "./render";
import { baseName, type DataSidecars } from "./types";

export interface ProfileJob {
  path: string;
  bytes: Uint8Array;
  hint: string;
  sidecars: DataSidecars;
  fileSize: number;
}

export interface ProfileWorkerLike {
  postMessage(message: unknown): void;
  terminate(): void;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
}

export function spawnProfileWorker(): ProfileWorkerLike | null {
  if (typeof Worker !== "function") return null;
  return new Worker(new URL("./profile.worker.ts", import.meta.url), { type: "module", name: "data-profile" }) as unknown as ProfileWorkerLike;
}

const seconds = (ms: number) => Math.round(ms / 1000);
export const profileTimeoutText = (path: string, ms: number) =>
  `Profil de ${baseName(path)} interrompu après ${seconds(ms)} s de calcul : fichier trop lourd pour un profil ; interroge-le directement avec query_data.`;

export interface OffThreadOptions {
  hint?: string;
  sidecars?: DataSidecars;
  fileSize?: number;
  timeoutMs?: number;
  spawn?: () => ProfileWorkerLike | null;
}

/** The profile of a data file read into `bytes`, in a worker stopped after the time bound. */
export function profileDataFileOffThread(path: string, bytes: Uint8Array, opts: OffThreadOptions = {}): Promise<DataFileProfile> {
  const job: ProfileJob = { path, bytes, hint: opts.hint ?? QUERY_HINT, sidecars: opts.sidecars ?? {}, fileSize: opts.fileSize ?? bytes.length };
  const onThread = () => profileDataFile(job.path, job.bytes, undefined, job.hint, job.sidecars, job.fileSize);
  let worker: ProfileWorkerLike | null;
  try {
    worker = (opts.spawn ?? spawnProfileWorker)();
  } catch {
    worker = null;
  }
  if (!worker) return onThread();
  const timeoutMs = opts.timeoutMs ?? PROFILE_TIME_LIMIT_MS;
  return new Promise<DataFileProfile>((resolve, reject) => {
    let settled = false;
    const finish = (run: () => void) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      worker!.terminate();
      run();
    };
    const timer = setTimeout(() => finish(() => reject(new Error(profileTimeoutText(path, timeoutMs)))), timeoutMs);
    worker!.onmessage = ({ data }) => {
      const reply = data as { value?: DataFileProfile; error?: string };
      finish(() => (reply.error !== undefined ? reject(new Error(reply.error)) : resolve(reply.value!)));
    };
    // A worker that cannot even load leaves the profile to this thread: the bytes were copied to
    // it, not handed over, so they are still here.
    worker!.onerror = () => finish(() => onThread().then(resolve, reject));
    worker!.postMessage(job);
  });
}
