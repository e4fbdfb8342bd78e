// Compares a row's long texts away from the page's thread, one job after another.
import { computeDiff, type DiffJob } from "./diffJobs";

const scope = self as unknown as { postMessage(message: unknown): void; onmessage: ((event: MessageEvent<{ id: number; job: DiffJob }>) => void) | null };

scope.onmessage = ({ data }) => {
  try {
    scope.postMessage({ id: data.id, value: computeDiff(data.job) });
  } catch (err) {
    scope.postMessage({ id: data.id, error: err instanceof Error ? err.message : String(err) });
  }
};
