// The engine's state for the page session and its actions.
import { checkDbAgainstModel, distinctValues } from "./conformity";
import { claimsSummary as summarise, recalibrate } from "./claims";
import { modalitiesOf, modelVariables, TARIF_AUTO_GENERAL_V1, type ClaimsSummary, type ClientDb, type MultiplicativeModel, type TariffModel } from "./model";
import { buildGrid, priceModel, type GridMetric, type Inputs, type PriceResult, type TariffGrid } from "./pricing";
import { parseDbCsv, parseModelCsv } from "./csv";
import type { CoefsStorage } from "./storage";

export const DEMO_MARK = "(préset démo)";

export class TariffEngine {
  models = new Map<string, TariffModel>();
  activeName: string | null = null;
  databases = new Map<string, ClientDb>();
  activeDatabaseName: string | null = null;
  inputs: Inputs = {};
  inputsBeforeBdd: Inputs | null = null;
  useClaimsRecalibration = true;
  private recalibrated: { model: MultiplicativeModel; db: ClientDb; result: MultiplicativeModel } | null = null;

  constructor(private readonly storage?: CoefsStorage) {}

  get activeModel(): TariffModel | null {
    return this.activeName !== null ? (this.models.get(this.activeName) ?? null) : null;
  }

  get activeDatabase(): ClientDb | null {
    return this.activeDatabaseName !== null ? (this.databases.get(this.activeDatabaseName) ?? null) : null;
  }

  addModel(model: TariffModel): void {
    this.models.set(model.model_name, model);
    this.activateModel(model.model_name);
    this.persist(() => this.storage?.saveModel(model), `[coefs] persist ${model.model_name} a échoué:`);
  }

  activateModel(name: string): void {
    const model = this.models.get(name);
    if (!model) return;
    const db = this.activeDatabase;
    if (db && (model.type !== "multiplicative_iard" || checkDbAgainstModel(model, db) !== null)) this.activateDatabase(null);
    this.activeName = name;
    this.alignInputs(model);
  }

  removeModel(name: string): void {
    if (!this.models.delete(name)) return;
    if (this.activeName === name) {
      const first = this.models.keys().next();
      this.activeName = null;
      if (first.done) this.inputs = {};
      else this.activateModel(first.value);
    }
    this.persist(() => this.storage?.deleteModel(name), `[coefs] unpersist ${name} a échoué:`);
  }

  /** Stores, saves and activates the database; an activation error reaches the caller. */
  addDatabase(db: ClientDb, csvText: string): void {
    this.databases.set(db.name, db);
    this.persist(() => this.storage?.saveDatabase(db.name, csvText), `[coefs] persist BDD ${db.name} a échoué:`);
    this.activateDatabase(db.name);
  }

  activateDatabase(name: string | null): void {
    if (name === null) {
      if (this.inputsBeforeBdd) this.inputs = { ...this.inputsBeforeBdd };
      this.inputsBeforeBdd = null;
      this.activeDatabaseName = null;
      return;
    }
    const db = this.databases.get(name);
    if (!db) return;
    const problem = this.databaseProblem(db);
    if (problem !== null) throw new Error(problem);
    const model = this.activeModel as MultiplicativeModel;
    if (this.inputsBeforeBdd === null) this.inputsBeforeBdd = { ...this.inputs };
    else this.inputs = { ...this.inputsBeforeBdd };
    this.activeDatabaseName = name;
    for (const v of modelVariables(model)) {
      const inDb = distinctValues(db, v);
      const mods = modalitiesOf(model, v);
      if (inDb.length === 1) this.inputs[v] = inDb[0]!;
      else if (inDb.length > 1 && inDb.length < mods.length && !inDb.includes(String(this.inputs[v]))) {
        const first = mods.find((m) => inDb.includes(m));
        if (first !== undefined) this.inputs[v] = first;
      }
    }
  }

  /** None when the database can be activated on the active model, else why not. */
  databaseProblem(db: ClientDb): string | null {
    const model = this.activeModel;
    if (!model) return "Activer d'abord un modèle avant cette BDD client";
    if (model.type !== "multiplicative_iard") return `La BDD client V0 ne s'applique qu'aux modèles "multiplicative_iard"`;
    const reason = checkDbAgainstModel(model, db);
    return reason === null ? null : `BDD non conforme au modèle "${model.model_name}" : ${reason}`;
  }

  removeDatabase(name: string): void {
    if (this.activeDatabaseName === name) this.activateDatabase(null);
    if (!this.databases.delete(name)) return;
    this.persist(() => this.storage?.deleteDatabase(name), `[coefs] unpersist BDD ${name} a échoué:`);
  }

  setInput(variable: string, value: string | number): void {
    this.inputs[variable] = value;
  }

  setRecalibration(on: boolean): void {
    this.useClaimsRecalibration = on;
  }

  availableModalities(model: MultiplicativeModel, variable: string): string[] {
    const mods = modalitiesOf(model, variable);
    const db = this.activeDatabase;
    if (!db) return mods;
    const inDb = new Set(distinctValues(db, variable));
    const kept = mods.filter((m) => inDb.has(m));
    return kept.length > 0 ? kept : mods;
  }

  resolvedModel(): TariffModel | null {
    const model = this.activeModel;
    if (!model || model.type === "linear") return model;
    const db = this.activeDatabase;
    if (!this.useClaimsRecalibration || !db?.hasClaims) return model;
    // The fit is redone only when the model, the database or the switch changes, not per price.
    const cached = this.recalibrated;
    if (cached && cached.model === model && cached.db === db) return cached.result;
    const result = recalibrate(model, db) ?? model;
    this.recalibrated = { model, db, result };
    return result;
  }

  price(): PriceResult | null {
    const model = this.resolvedModel();
    return model ? priceModel(model, this.inputs) : null;
  }

  claimsSummary(model: MultiplicativeModel, db: ClientDb): ClaimsSummary | null {
    return summarise(model, db);
  }

  tariffGrid(x: string, y: string, metric: GridMetric = "prime_comm"): TariffGrid | null {
    const model = this.resolvedModel();
    if (!model || model.type !== "multiplicative_iard") return null;
    return buildGrid(model, this.inputs, x, y, metric, (v) => this.availableModalities(model, v));
  }

  defaultAxes(model: MultiplicativeModel): [string, string] | null {
    const vars = modelVariables(model);
    if (vars.length < 2) return null;
    const varied = vars.filter((v) => this.availableModalities(model, v).length > 1);
    return varied.length >= 2 ? [varied[0]!, varied[1]!] : [vars[0]!, vars[1]!];
  }

  /** The demonstration texts are loaded on demand: they weigh more than the rest of the engine. */
  async loadDemoPresets(): Promise<void> {
    const { DEMO_DATABASE_FILES, DEMO_MODEL_FILES } = await import("./demo");
    this.addModel(structuredClone(TARIF_AUTO_GENERAL_V1));
    for (const [fileName, text] of DEMO_MODEL_FILES) {
      try {
        this.addModel({ ...parseModelCsv(text, fileName), source_file: `${fileName} ${DEMO_MARK}` });
      } catch (err) {
        console.warn(`[coefs] préset ${fileName} ignoré:`, err);
      }
    }
    for (const [fileName, text] of DEMO_DATABASE_FILES) {
      try {
        const db = { ...parseDbCsv(text, fileName), source_file: `${fileName} ${DEMO_MARK}` };
        this.databases.set(db.name, db);
        this.persist(() => this.storage?.saveDatabase(db.name, text), `[coefs] persist BDD ${db.name} a échoué:`);
      } catch (err) {
        console.warn(`[coefs] préset ${fileName} ignoré:`, err);
      }
    }
    this.activateModel(TARIF_AUTO_GENERAL_V1.model_name);
    try {
      this.activateDatabase("bdd_auto_demo");
    } catch (err) {
      console.warn("[coefs] activation de bdd_auto_demo a échoué:", err);
    }
  }

  private alignInputs(model: TariffModel): void {
    const next: Inputs = {};
    if (model.type === "linear") {
      for (const v of Object.keys(model.coefs)) next[v] = typeof this.inputs[v] === "number" ? this.inputs[v] : 0;
    } else {
      for (const v of modelVariables(model)) {
        const mods = modalitiesOf(model, v);
        const current = this.inputs[v];
        next[v] = typeof current === "string" && mods.includes(current) ? current : (mods[0] ?? "");
      }
    }
    this.inputs = next;
  }

  // Saving never blocks the engine: a failure is only a warning.
  private persist(write: () => Promise<void> | undefined, warning: string): void {
    try {
      void write()?.catch((err) => console.warn(warning, err));
    } catch (err) {
      console.warn(warning, err);
    }
  }
}
