// Ranking of catalog entries for a free-text query: accent- and case-blind, stop words
// dropped, each field weighted, a whole-word match worth half again.
import { collectDocs } from "./docsCatalog";
import type { DocEntry } from "./docFormat";

const FRENCH_STOP_WORDS =
  "le la les l un une des du de d au aux ce cet cette ces ca cela ceci celui celle ceux celles " +
  "je j me m moi tu te t toi il elle on nous vous ils elles lui leur leurs se s soi y en " +
  "mon ma mes ton ta tes son sa ses notre nos votre vos " +
  "et ou mais donc or ni car que qu qui quoi dont ou si comme " +
  "a dans par pour sur sous avec sans chez vers entre depuis pendant avant apres " +
  "etre suis es est sommes etes sont etait etaient ete sera seront soit " +
  "avoir ai as avons avez ont avait avaient eu aura " +
  "faire fais fait faites font faisait " +
  "pouvoir peux peut pouvons pouvez peuvent pourrait " +
  "dire dis dit dites citer cite indiquer indique indiques donner donne donnes venir viens vient " +
  "ne pas plus jamais rien aucun aucune non " +
  "tres trop bien deja aussi encore tout tous toute toutes meme ici la " +
  "quel quelle quels quelles combien comment pourquoi quand";
const ENGLISH_STOP_WORDS =
  "the a an of to in on at by for with from and or but not no " +
  "i you he she it we they me him her us them my your his its our their this that these those " +
  "is are was were be been being am do does did have has had " +
  "can could will would shall should may might must " +
  "what which who whom how why when where tell show give list";

export const STOP_WORDS: ReadonlySet<string> = new Set(`${FRENCH_STOP_WORDS} ${ENGLISH_STOP_WORDS}`.split(/\s+/).filter(Boolean));

export const normalizeSearchText = (text: string): string => text.toLowerCase().normalize("NFD").replace(/\p{M}+/gu, "");

export function queryTokens(query: string): string[] {
  return normalizeSearchText(query)
    .split(/[^\p{L}\p{N}_]+/u)
    .filter((t) => t.length >= 2 && !STOP_WORDS.has(t));
}

const WEIGHTS: ReadonlyArray<[field: string, weight: number]> = [
  ["subject", 3],
  ["doc_brief", 2],
  ["keywords", 2],
  ["filename", 1.5],
  ["category", 1.5],
  ["type", 1],
  ["status", 0.5],
];

const fileLabel = (filename: string) => filename.replace(/\.md$/i, "").replace(/^_/, "").replace(/_/g, " ");

const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

export interface RankedDoc extends DocEntry {
  score: number;
}

export function rankDocs(catalog: readonly DocEntry[], query: string): RankedDoc[] {
  const tokens = queryTokens(query);
  if (!tokens.length) return [];
  const wholeWord = new Map(tokens.map((t) => [t, new RegExp(`(^|[^\\p{L}\\p{N}_])${escapeRe(t)}($|[^\\p{L}\\p{N}_])`, "u")]));
  const scored = catalog.map((entry, index) => {
    const fields = WEIGHTS.map(([field, weight]) => {
      const raw = field === "filename" ? fileLabel(entry.filename) : entry.meta[field];
      return [raw ? normalizeSearchText(raw) : "", weight] as const;
    });
    let score = 0;
    for (const token of tokens)
      for (const [value, weight] of fields) {
        if (!value.includes(token)) continue;
        score += weight;
        if (wholeWord.get(token)!.test(value)) score += weight / 2;
      }
    return { entry, index, score };
  });
  return scored
    .filter((s) => s.score > 0)
    .sort((a, b) => b.score - a.score || a.index - b.index)
    .map((s) => ({ ...s.entry, meta: { ...s.entry.meta }, score: s.score }));
}

export async function searchDocs(docFolder: string, query: string): Promise<RankedDoc[]> {
  if (!queryTokens(query).length) return [];
  return rankDocs(await collectDocs(docFolder, undefined, "searchDocs"), query);
}
