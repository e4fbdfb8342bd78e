// The tariff-coefficient engine: models, client databases, recalibration, pricing and grid.
export { TariffEngine, DEMO_MARK } from "./engine";
export { parseModelCsv, parseDbCsv } from "./csv";
export { checkDbAgainstModel } from "./conformity";
export { recalibrate, claimsSummary } from "./claims";
export { priceModel, type PriceResult, type MultiplicativePrice, type LinearPrice, type TariffGrid, type GridMetric, type Inputs } from "./pricing";
export { shellCoefsStorage, modelJson, type CoefsStorage } from "./storage";
export {
  TARIF_AUTO_GENERAL_V1,
  coefsSlug,
  modalitiesOf,
  modelVariables,
  type TariffModel,
  type MultiplicativeModel,
  type LinearModel,
  type ClientDb,
  type ClaimsSummary,
} from "./model";
