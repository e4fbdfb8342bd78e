// Comparing two 20,000-line variant texts: line blocks, the trunk decision and the tints of a row.
import { bench, describe } from "vitest";
import { lineBlocks, tones, trunkBlocks, trunkDecision } from "./index";

const text = (seed: number) =>
  Array.from({ length: 20_000 }, (_v, i) => ((i * 7 + seed) % 97 === 0 ? `ligne divergente ${seed} ${i}` : `ligne commune ${i} en ${i % 50} ms`)).join("\n");
const a = text(1);
const b = text(2);

describe("variant text diff", () => {
  bench("line blocks of two 20,000-line texts", () => void lineBlocks([a, b], 0), { iterations: 3 });
  bench("trunk decision and blocks", () => {
    if (trunkDecision([a, b], 0).merged) trunkBlocks([a, b], 0, "r");
  }, { iterations: 3 });
  bench("tones", () => void tones([a, b], 0), { iterations: 3 });
});
