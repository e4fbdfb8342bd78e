// The account: the maker API key, sign-in and its dialog, and the model catalogue with its
// prices and the user's capabilities.
import "./apiKey";
export { default as AccountDialog } from "./AccountDialog.svelte";
export { configureAccount, installAccountEvents, saveApiKey } from "./accountController.svelte";
export {
  getModelCatalogue,
  modelPrices,
  refreshServerAvailability,
  applyModelSelection,
  groupByProvider,
  capabilityAllowed,
  appCapabilityEnabled,
  onUserCapabilitiesChanged,
} from "./modelCatalogue";
export { getApiKey, setApiKey, clearApiKey, primeSharedApiKey } from "$features/chat";
