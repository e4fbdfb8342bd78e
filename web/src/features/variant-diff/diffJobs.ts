// The row comparisons the page may hand to a worker, as plain data in and out.
import { lineBlocks, rawSegments, sharedRanges, trunkBlocks, trunkDecision, type Range, type RawSegment, type Similarity, type Texts, type TrunkBlock } from "./textDiff";

export type DiffJob =
  | { op: "decision"; texts: Texts; ref: number; ratio?: number; missing?: boolean }
  | { op: "trunk"; texts: Texts; ref: number; key: string; allSame: boolean; minRun: number }
  | { op: "raw"; texts: Texts; ref: number; key: string }
  | { op: "shared"; texts: Texts; ref: number; exact: boolean; minRun: number };

export interface DiffResults {
  decision: { merged: boolean; sim: Similarity };
  trunk: TrunkBlock[];
  raw: RawSegment[];
  shared: Range[][];
}

export type DiffOf<J extends DiffJob> = DiffResults[J["op"]];

export function computeDiff<J extends DiffJob>(job: J): DiffOf<J> {
  switch (job.op) {
    case "decision":
      return trunkDecision(job.texts, job.ref, { ratio: job.ratio, missing: job.missing }) as DiffOf<J>;
    case "trunk":
      return trunkBlocks(job.texts, job.ref, job.key, job.allSame, false, job.minRun) as DiffOf<J>;
    case "raw":
      return rawSegments(lineBlocks(job.texts, job.ref), job.ref, job.key) as DiffOf<J>;
    case "shared":
      return sharedRanges(job.texts, job.ref, job.exact, job.minRun) as DiffOf<J>;
  }
  throw new Error(`unknown diff job ${(job as { op: unknown }).op}`);
}

