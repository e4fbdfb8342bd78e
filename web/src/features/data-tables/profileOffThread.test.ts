import { describe, expect, it } from "vitest";
import { profileDataFile, profileDataFileOffThread, profileTimeoutText, type ProfileWorkerLike } from "./index";
import { utf8Bytes } from "$features/containers";

const CSV = utf8Bytes("id,ville\n1,Lyon\n2,Nantes\n");

/** A worker stand-in: answers as the real one does, never answers, or fails to load. */
function fakeWorker(behaviour: "answer" | "silent" | "broken", seen: { posted: unknown[]; terminated: number }): ProfileWorkerLike {
  const w: ProfileWorkerLike = {
    onmessage: null,
    onerror: null,
    postMessage(message) {
      seen.posted.push(message);
      const job = message as { path: string; bytes: Uint8Array; hint: string };
      if (behaviour === "answer") void profileDataFile(job.path, job.bytes, undefined, job.hint).then((value) => w.onmessage?.({ data: { value } }));
      if (behaviour === "broken") queueMicrotask(() => w.onerror?.({ message: "chargement refusé" }));
    },
    terminate() {
      seen.terminated++;
    },
  };
  return w;
}

describe("a data profile off the page's thread", () => {
  it.each([
    ["answered by the worker", "answer" as const],
    ["left to this thread when the worker cannot load", "broken" as const],
  ])("is the same profile %s, and the worker is ended", async (_label, behaviour) => {
    const seen = { posted: [] as unknown[], terminated: 0 };
    const r = await profileDataFileOffThread("/d/v.csv", CSV, { spawn: () => fakeWorker(behaviour, seen) });
    expect(r).toEqual(await profileDataFile("/d/v.csv", CSV));
    expect(seen.posted).toHaveLength(1);
    expect(seen.terminated).toBe(1);
  });

  it("a profile past its time bound is stopped with an error naming the file, never an empty profile", async () => {
    const seen = { posted: [] as unknown[], terminated: 0 };
    const r = profileDataFileOffThread("/d/lourd.csv", CSV, { spawn: () => fakeWorker("silent", seen), timeoutMs: 5 });
    await expect(r).rejects.toThrow(profileTimeoutText("/d/lourd.csv", 5));
    expect(profileTimeoutText("/d/lourd.csv", 60_000)).toBe(
      "Profil de lourd.csv interrompu après 60 s de calcul : fichier trop lourd pour un profil ; interroge-le directement avec query_data.",
    );
    expect(seen.terminated).toBe(1);
  });

  it("runs on this thread where no worker exists (tests without a DOM)", async () => {
    expect(await profileDataFileOffThread("/d/v.csv", CSV, { spawn: () => null })).toEqual(await profileDataFile("/d/v.csv", CSV));
  });
});
