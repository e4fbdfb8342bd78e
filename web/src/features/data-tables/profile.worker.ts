// The data profile computed off the page's thread: one file per worker, which the page ends when
// the profile takes too long.
import { profileDataFile } from "./profileFile";
import type { ProfileJob } from "./profileOffThread";

self.onmessage = async (event: MessageEvent<ProfileJob>) => {
  const { path, bytes, hint, sidecars, fileSize } = event.data;
  try {
    const value = await profileDataFile(path, bytes, undefined, hint, sidecars, fileSize);
    self.postMessage({ value });
  } catch (err) {
    self.postMessage({ error: err instanceof Error ? err.message : String(err) });
  }
};
