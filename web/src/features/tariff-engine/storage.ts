// Where the engine keeps its models and databases: desktop_coefs/ in the home dot-folder.
import { homeDir, mkdir, remove, writeTextFile } from "$lib/bridge";
import { joinPath } from "$features/project-context";
import { coefsSlug, type TariffModel } from "./model";

export interface CoefsStorage {
  saveModel(model: TariffModel): Promise<void>;
  deleteModel(name: string): Promise<void>;
  saveDatabase(name: string, csvText: string): Promise<void>;
  deleteDatabase(name: string): Promise<void>;
}

/** The JSON written for a model: its type, name and pricing fields only. */
export function modelJson(model: TariffModel): string {
  const body =
    model.type === "linear"
      ? { type: model.type, model_name: model.model_name, intercept: model.intercept, coefs: model.coefs, link: model.link }
      : {
          type: model.type,
          model_name: model.model_name,
          base_freq: model.base_freq,
          base_cm: model.base_cm,
          factors_freq: model.factors_freq,
          factors_cm: model.factors_cm,
          loading: model.loading,
        };
  return JSON.stringify(body, null, 2);
}

export const modelFileName = (name: string): string => `${coefsSlug(name, "model")}.json`;
export const databaseFileName = (name: string): string => `${coefsSlug(name, "database")}.csv`;

/** Storage through the shell's file service under `<home>/.kelvra/desktop_coefs`. */
export function shellCoefsStorage(home: () => Promise<string> = homeDir): CoefsStorage {
  const folder = async (sub?: string) => {
    let dir = joinPath(joinPath(await home(), ".kelvra"), "desktop_coefs");
    if (sub) dir = joinPath(dir, sub);
    await mkdir(dir, { recursive: true });
    return dir;
  };
  return {
    async saveModel(model) {
      await writeTextFile(joinPath(await folder(), modelFileName(model.model_name)), modelJson(model));
    },
    async deleteModel(name) {
      await remove(joinPath(await folder(), modelFileName(name)));
    },
    async saveDatabase(name, csvText) {
      await writeTextFile(joinPath(await folder("databases"), databaseFileName(name)), csvText);
    },
    async deleteDatabase(name) {
      await remove(joinPath(await folder("databases"), databaseFileName(name)));
    },
  };
}
