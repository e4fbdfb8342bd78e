// Readers of the engine's CSV files: tariff models and client databases.
import { coefsSlug, type ClientDb, type MultiplicativeModel } from "./model";

const keptLines = (text: string): string[] =>
  text.split(/\r?\n/).map((l) => l.trim()).filter((l) => l !== "");

const cells = (line: string): string[] => line.split(",").map((c) => c.trim());

const stem = (fileName: string): string => fileName.replace(/\.csv$/i, "");

function numberCell(cell: string, what: string): number | undefined {
  if (cell === "") return undefined;
  const value = Number(cell);
  if (!Number.isFinite(value)) throw new Error(`${what} : "${cell}" n'est pas un nombre`);
  return value;
}

const MODEL_HEADER = "variable,modalite,factor_freq,factor_cm";

export function parseModelCsv(text: string, fileName: string): MultiplicativeModel {
  const lines = keptLines(text);
  if (lines.length === 0) throw new Error("CSV modèle vide");
  const first = lines[0]!;
  const header = cells(first).join(",");
  if (header !== MODEL_HEADER) throw new Error(`Header CSV attendu : "${MODEL_HEADER}" — reçu : "${first}"`);
  let baseFreq: number | undefined;
  let baseCm: number | undefined;
  let loading: number | undefined;
  const factorsFreq: MultiplicativeModel["factors_freq"] = {};
  const factorsCm: MultiplicativeModel["factors_cm"] = {};
  let factorLines = 0;
  for (let i = 1; i < lines.length; i++) {
    const n = i + 1;
    const line = lines[i]!;
    const row = cells(line);
    if (row.length !== 4) throw new Error(`Ligne ${n} : 4 colonnes attendues, reçu ${row.length} ("${line}")`);
    const [variable = "", modality = "", freqCell = "", cmCell = ""] = row;
    const freq = numberCell(freqCell, `Ligne ${n} factor_freq`);
    const cm = numberCell(cmCell, `Ligne ${n} factor_cm`);
    if (variable === "__base__") {
      if (modality === "base_freq") {
        if (freq === undefined || freq <= 0) throw new Error(`base_freq doit être > 0 (ligne ${n})`);
        baseFreq = freq;
      } else if (modality === "base_cm") {
        if (cm === undefined || cm <= 0) throw new Error(`base_cm doit être > 0 (ligne ${n})`);
        baseCm = cm;
      } else if (modality === "loading") {
        if (freq === undefined || freq <= 0) throw new Error(`loading doit être > 0 (ligne ${n})`);
        loading = freq;
      } else {
        throw new Error(`Ligne ${n} __base__ : modalité "${modality}" inconnue (attendu : base_freq | base_cm | loading)`);
      }
      continue;
    }
    if (variable === "" || modality === "") throw new Error(`Ligne ${n} : variable et modalité ne peuvent pas être vides`);
    if (freq === undefined && cm === undefined)
      throw new Error(`Ligne ${n} (${variable}, ${modality}) : au moins l'une des colonnes factor_freq/factor_cm doit être renseignée`);
    const put = (factors: MultiplicativeModel["factors_freq"], value: number | undefined, column: string) => {
      if (value === undefined) return;
      if (value <= 0) throw new Error(`Ligne ${n} ${column} : doit être > 0 (reçu ${value})`);
      const mods = (factors[variable] ??= {});
      if (Object.hasOwn(mods, modality)) throw new Error(`Ligne ${n} : (${variable}, ${modality}) en double sur ${column}`);
      mods[modality] = value;
    };
    put(factorsFreq, freq, "factor_freq");
    put(factorsCm, cm, "factor_cm");
    factorLines++;
  }
  if (baseFreq === undefined) throw new Error("Ligne __base__,base_freq manquante");
  if (baseCm === undefined) throw new Error("Ligne __base__,base_cm manquante");
  if (factorLines === 0) throw new Error("Aucune ligne de facteur (variable, modalité) trouvée");
  return {
    type: "multiplicative_iard",
    model_name: coefsSlug(stem(fileName), "model"),
    base_freq: baseFreq,
    base_cm: baseCm,
    factors_freq: factorsFreq,
    factors_cm: factorsCm,
    loading: loading ?? 1,
    source_file: fileName,
  };
}

const CLAIMS_COLUMNS = ["exposure", "nb_sinistres", "charge_totale"];

export function parseDbCsv(text: string, fileName: string): ClientDb {
  const lines = keptLines(text);
  if (lines.length === 0) throw new Error("CSV BDD vide");
  const columns = cells(lines[0]!);
  if (columns.some((c) => c === "")) throw new Error("Header BDD : chaque colonne doit avoir un nom non vide");
  const seen = new Set<string>();
  for (const c of columns) {
    if (seen.has(c)) throw new Error(`Header BDD : colonne en double "${c}"`);
    seen.add(c);
  }
  const claimsColumns = columns.filter((c) => CLAIMS_COLUMNS.includes(c.toLowerCase()));
  const found = CLAIMS_COLUMNS.filter((k) => claimsColumns.some((c) => c.toLowerCase() === k));
  if (found.length > 0 && found.length < CLAIMS_COLUMNS.length) {
    const missing = CLAIMS_COLUMNS.filter((k) => !found.includes(k));
    throw new Error(
      `Colonnes sinistres incomplètes : présentes [${found.join(", ")}], manquantes [${missing.join(", ")}]. Fournir les 3 (exposure, nb_sinistres, charge_totale) ou aucune.`,
    );
  }
  const rows: Record<string, string>[] = [];
  for (let i = 1; i < lines.length; i++) {
    const row = cells(lines[i]!);
    if (row.length !== columns.length) throw new Error(`Ligne ${i + 1} : ${columns.length} colonnes attendues, reçu ${row.length}`);
    rows.push(Object.fromEntries(columns.map((c, k) => [c, row[k] ?? ""])));
  }
  if (rows.length === 0) throw new Error("CSV BDD : aucune ligne de données (juste un header)");
  return {
    name: stem(fileName),
    columns,
    id_columns: columns.filter((c) => /_id$/i.test(c)),
    claims_columns: claimsColumns,
    hasClaims: found.length === CLAIMS_COLUMNS.length,
    rows,
    source_file: fileName,
  };
}
