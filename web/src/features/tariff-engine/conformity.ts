// Whether a client database fits a model strictly: same variables, known modalities on every row.
import { modalitiesOf, modelVariables, type ClientDb, type MultiplicativeModel } from "./model";

/** None when the database conforms, else the first problem found. */
export function checkDbAgainstModel(model: MultiplicativeModel, db: ClientDb): string | null {
  const vars = modelVariables(model);
  for (const v of vars) if (!db.columns.includes(v)) return `colonne "${v}" du modèle absente de la BDD`;
  for (const c of db.columns) {
    if (db.id_columns.includes(c) || db.claims_columns.includes(c)) continue;
    if (!vars.includes(c)) return `colonne "${c}" de la BDD hors modèle`;
  }
  const mods = new Map(vars.map((v) => [v, modalitiesOf(model, v)]));
  for (let r = 0; r < db.rows.length; r++) {
    const line = r + 2;
    for (const v of vars) {
      const value = db.rows[r]?.[v] ?? "";
      if (value === "") return `ligne ${line} : colonne "${v}" vide (BDD strictement conforme attendue)`;
      const known = mods.get(v)!;
      if (!known.includes(value)) return `ligne ${line} : modalité "${value}" inconnue pour "${v}" (modèle : ${known.join(", ")})`;
    }
  }
  return null;
}

/** Distinct values of a column in the database, in order of first appearance. */
export function distinctValues(db: ClientDb, column: string): string[] {
  const seen = new Set<string>();
  for (const row of db.rows) {
    const value = row[column] ?? "";
    if (value !== "") seen.add(value);
  }
  return [...seen];
}
