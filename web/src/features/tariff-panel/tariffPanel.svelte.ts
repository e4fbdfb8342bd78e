// The tariff panel's state over the engine: what it shows (models, databases, profile, premium,
// grid, claims experience, breakdown) and what the user does (choose, enter, drop a CSV file).
import {
  TariffEngine,
  modalitiesOf,
  modelVariables,
  parseDbCsv,
  parseModelCsv,
  shellCoefsStorage,
  type ClaimsSummary,
  type GridMetric,
  type MultiplicativeModel,
  type PriceResult,
  type TariffGrid,
  type TariffModel,
} from "$features/tariff-engine";
import { frNumber } from "./format";

export const MODEL_HEADER = "variable,modalite,factor_freq,factor_cm";
export const COEFS_OPEN_EVENT = "zentrova:coefs-open";

export interface DropMessage {
  ok: boolean;
  text: string;
}

export interface ChoiceField {
  variable: string;
  value: string;
  options: string[];
  /** The active database holds a single modality. */
  fixed: boolean;
  /** Covered and listed modalities when the database restricts the choice. */
  restricted: { k: number; n: number } | null;
  hint: string;
}

export interface DatabaseRow {
  name: string;
  rows: number;
  active: boolean;
  hasClaims: boolean;
  /** None when it fits the active model. */
  problem: string | null;
}

export interface PanelView {
  models: { name: string; active: boolean }[];
  model: TariffModel | null;
  resolved: TariffModel | null;
  databases: DatabaseRow[];
  activeDatabase: string | null;
  choices: ChoiceField[];
  numbers: { variable: string; value: number }[];
  price: PriceResult | null;
  claims: { summary: ClaimsSummary; rows: number } | null;
  recalibration: boolean;
}

export interface GridView {
  variables: string[];
  rows: string | null;
  cols: string | null;
  grid: TariffGrid | null;
}

export const GRID_METRICS: readonly { id: GridMetric; label: string }[] = [
  { id: "prime_comm", label: "prime comm. (€)" },
  { id: "prime_pure", label: "prime pure (€)" },
  { id: "freq", label: "fréquence" },
  { id: "cm", label: "coût moyen (€)" },
];

const message = (err: unknown): string => (err instanceof Error ? err.message : String(err));
const fileNameOf = (path: string): string => path.replace(/\\/g, "/").split("/").pop() ?? path;

export class TariffPanelState {
  /** Bumped after every engine action: the engine itself is plain data. */
  revision = $state(0);
  rowAxis = $state<string | null>(null);
  colAxis = $state<string | null>(null);
  metric = $state<GridMetric>("prime_comm");
  referenceOpen = $state(false);
  modelDrop = $state<DropMessage | null>(null);
  dbDrop = $state<DropMessage | null>(null);
  dbError = $state("");

  constructor(readonly engine: TariffEngine) {}

  readonly view: PanelView = $derived.by(() => {
    void this.revision;
    return this.readEngine();
  });

  readonly gridView: GridView = $derived.by(() => {
    void this.revision;
    return this.readGrid(this.rowAxis, this.colAxis, this.metric);
  });

  private changed(): void {
    this.revision++;
  }

  private readEngine(): PanelView {
    const e = this.engine;
    const model = e.activeModel;
    const db = e.activeDatabase;
    const choices: ChoiceField[] = [];
    const numbers: PanelView["numbers"] = [];
    if (model?.type === "linear") {
      for (const variable of Object.keys(model.coefs)) numbers.push({ variable, value: Number(e.inputs[variable] ?? 0) });
    } else if (model) {
      for (const variable of modelVariables(model)) {
        const options = e.availableModalities(model, variable);
        const n = modalitiesOf(model, variable).length;
        const k = options.length;
        const fixed = !!db && k === 1;
        const restricted = db && !fixed && k < n ? { k, n } : null;
        const hint = fixed
          ? `Figé par BDD active (${db!.name}) — toutes les polices ont cette modalité`
          : restricted
            ? `Restreint par BDD active (${db!.name}) — ${k}/${n} modalités couvertes : ${options.join(", ")}`
            : "";
        choices.push({ variable, value: String(e.inputs[variable] ?? ""), options, fixed, restricted, hint });
      }
    }
    const summary = model?.type === "multiplicative_iard" && db?.hasClaims ? e.claimsSummary(model, db) : null;
    return {
      models: [...e.models.keys()].map((name) => ({ name, active: name === e.activeName })),
      model,
      resolved: e.resolvedModel(),
      databases: [...e.databases.values()].map((d) => ({
        name: d.name,
        rows: d.rows.length,
        active: d.name === e.activeDatabaseName,
        hasClaims: d.hasClaims,
        problem: e.databaseProblem(d),
      })),
      activeDatabase: e.activeDatabaseName,
      choices,
      numbers,
      price: e.price(),
      claims: summary && db ? { summary, rows: db.rows.length } : null,
      recalibration: e.useClaimsRecalibration,
    };
  }

  private readGrid(rowAxis: string | null, colAxis: string | null, metric: GridMetric): GridView {
    const model = this.engine.resolvedModel();
    if (model?.type !== "multiplicative_iard") return { variables: [], rows: null, cols: null, grid: null };
    const { rows, cols } = this.axesOf(model, rowAxis, colAxis);
    const grid = rows !== null && cols !== null && rows !== cols ? this.engine.tariffGrid(cols, rows, metric) : null;
    return { variables: modelVariables(model), rows, cols, grid };
  }

  /** The chosen axes where the model has them, else the defaults. */
  private axesOf(model: MultiplicativeModel, rowAxis: string | null, colAxis: string | null): { rows: string | null; cols: string | null } {
    const vars = modelVariables(model);
    const defaults = this.engine.defaultAxes(model);
    return {
      rows: rowAxis !== null && vars.includes(rowAxis) ? rowAxis : (defaults?.[0] ?? null),
      cols: colAxis !== null && vars.includes(colAxis) ? colAxis : (defaults?.[1] ?? null),
    };
  }

  /** Choosing for one axis the other's variable swaps them. */
  setAxis(axis: "rows" | "cols", variable: string): void {
    const { rows, cols } = this.gridView;
    if (axis === "rows") {
      if (variable === cols) this.colAxis = rows;
      else this.colAxis = cols;
      this.rowAxis = variable;
    } else {
      if (variable === rows) this.rowAxis = cols;
      else this.rowAxis = rows;
      this.colAxis = variable;
    }
  }

  async loadPresets(): Promise<void> {
    await this.engine.loadDemoPresets();
    this.changed();
  }

  openJsonImport(target: EventTarget = window): void {
    target.dispatchEvent(new CustomEvent(COEFS_OPEN_EVENT));
  }

  chooseModel(name: string): void {
    this.engine.activateModel(name);
    this.changed();
  }

  removeModel(name: string): void {
    this.engine.removeModel(name);
    this.changed();
  }

  chooseDatabase(name: string | null): void {
    try {
      this.engine.activateDatabase(name);
      this.dbError = "";
    } catch (err) {
      this.dbError = message(err);
    }
    this.changed();
  }

  removeDatabase(name: string): void {
    this.engine.removeDatabase(name);
    this.changed();
  }

  setInput(variable: string, value: string | number): void {
    this.engine.setInput(variable, value);
    this.changed();
  }

  setRecalibration(on: boolean): void {
    this.engine.setRecalibration(on);
    this.changed();
  }

  /** A drop on the window: its first .csv file is read as a model or as a client database. */
  async handleDrop(paths: readonly string[], read: (path: string) => Promise<string>): Promise<void> {
    const path = paths.find((p) => p.toLowerCase().endsWith(".csv"));
    if (!path) return;
    const file = fileNameOf(path);
    let text: string;
    try {
      text = await read(path);
    } catch (err) {
      this.dbDrop = { ok: false, text: message(err) };
      return;
    }
    if ((text.split(/\r?\n/, 1)[0] ?? "").trim() === MODEL_HEADER) this.dropModel(text, file);
    else this.dropDatabase(text, file);
    this.changed();
  }

  private dropModel(text: string, file: string): void {
    try {
      const model = parseModelCsv(text, file);
      this.engine.addModel(model);
      this.modelDrop = { ok: true, text: `Modèle « ${model.model_name} » chargé depuis ${file}.` };
    } catch (err) {
      this.modelDrop = { ok: false, text: message(err) };
    }
  }

  private dropDatabase(text: string, file: string): void {
    let db;
    try {
      db = parseDbCsv(text, file);
    } catch (err) {
      this.dbDrop = { ok: false, text: message(err) };
      return;
    }
    const loaded = `BDD « ${db.name} » chargée (${frNumber(db.rows.length)} polices)`;
    try {
      this.engine.addDatabase(db, text);
      this.dbDrop = { ok: true, text: `${loaded}.` };
      this.dbError = "";
    } catch (err) {
      this.dbDrop = { ok: true, text: `${loaded}, activation impossible.` };
      this.dbError = message(err);
    }
  }
}

/** The window's one panel state; the engine lives for the page's session. */
export const tariffPanel = new TariffPanelState(new TariffEngine(shellCoefsStorage()));
