// The models the maker server serves to the user's key: fetched from /ai/models, kept in page
// storage for the request builder and the menus, with the capability flags that come with them
// and the Codex server's availability.
import { auditedPageFetch } from "$features/network-audit";
import { chatApiBase, fetchModelsReply, getApiKey, identityVersion, setSelectedModel } from "$features/chat";
import { pricingFor, registerModelPricing, registerModelTags, type Prices } from "$features/call-metrics";

const CATALOGUE_KEY = "zentrova.modelsCatalogue";
const CAPABILITIES_KEY = "zentrova.userCapabilities";
export const AVAILABILITY_TTL_MS = 30_000;

export interface CatalogueStore {
  availableModels: any[];
  modelsLoaded: boolean;
  selectedModel: string;
  codexEnabled: boolean;
}

const storage = (): Storage | undefined => {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
};

const withIds = (list: unknown): any[] => (Array.isArray(list) ? list.filter((m) => typeof m?.id === "string" && m.id !== "") : []);

/** The stored model catalogue, entries without an id dropped; empty when nothing is cached. */
export function getModelCatalogue(): any[] {
  try {
    return withIds(JSON.parse(storage()?.getItem(CATALOGUE_KEY) ?? "[]"));
  } catch {
    return [];
  }
}
registerModelTags(getModelCatalogue());

export const modelPrices = (modelId: string): Prices | undefined => pricingFor(modelId);

/** Groups in the order each provider first appears; a model without one goes to "Autres". */
export function groupByProvider(models: readonly any[]): Array<{ provider: string; models: any[] }> {
  const groups: Array<{ provider: string; models: any[] }> = [];
  for (const m of models) {
    const provider = typeof m?.provider === "string" && m.provider ? m.provider : "Autres";
    let g = groups.find((x) => x.provider === provider);
    if (!g) groups.push((g = { provider, models: [] }));
    g.models.push(m);
  }
  return groups;
}

// ---- Capabilities ----

const capabilityListeners = new Set<() => void>();

function readCapabilities(): Record<string, unknown> {
  try {
    const v: unknown = JSON.parse(storage()?.getItem(CAPABILITIES_KEY) ?? "null");
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export function saveUserCapabilities(record: unknown): void {
  try {
    if (!record || typeof record !== "object" || Array.isArray(record)) storage()?.removeItem(CAPABILITIES_KEY);
    else {
      const kept: Record<string, unknown> = {};
      for (const [k, v] of Object.entries(record)) if (k !== "apps" && typeof v === "boolean") kept[k] = v;
      const apps = (record as { apps?: unknown }).apps;
      if (apps && typeof apps === "object") {
        const flags = Object.fromEntries(Object.entries(apps).filter(([, v]) => typeof v === "boolean"));
        if (Object.keys(flags).length) kept.apps = flags;
      }
      storage()?.setItem(CAPABILITIES_KEY, JSON.stringify(kept));
    }
  } catch {
    /* storage unavailable */
  }
  for (const fn of capabilityListeners) fn();
}

export const clearUserCapabilities = (): void => saveUserCapabilities(null);

/** False only when the stored flag is false. */
export const capabilityAllowed = (name: string): boolean => readCapabilities()[name] !== false;

export function appCapabilityEnabled(name: string): boolean {
  const apps = readCapabilities().apps as Record<string, unknown> | undefined;
  return apps?.[name] === true;
}

export function onUserCapabilitiesChanged(fn: () => void): () => void {
  capabilityListeners.add(fn);
  return () => capabilityListeners.delete(fn);
}

// ---- Codex availability ----

export const codexMode = { serverAvailable: false, serverChecked: false, checkedAt: 0 };

export async function refreshServerAvailability(force = false): Promise<boolean> {
  if (!force && codexMode.serverChecked && Date.now() - codexMode.checkedAt < AVAILABILITY_TTL_MS) return codexMode.serverAvailable;
  const key = getApiKey();
  let available = false;
  if (key && capabilityAllowed("codex_access")) {
    try {
      const res = await auditedPageFetch(`${chatApiBase}/codex/server-availability`, { headers: { Authorization: `Bearer ${key}` } });
      const body = (await res.json().catch(() => null)) as { available?: unknown } | null;
      available = res.ok && !!body?.available;
    } catch (err) {
      console.warn("[codexMode] server-availability check failed:", err);
    }
  }
  codexMode.serverAvailable = available;
  codexMode.serverChecked = true;
  codexMode.checkedAt = Date.now();
  return available;
}

export const isCodexModelAvailable = (id: string): boolean =>
  codexMode.serverAvailable && getModelCatalogue().some((m) => m.id === id && m.ok_codex === true);

// ---- Selection ----

/**
 * Selects a model for the tab and keeps it as the default. Codex carries it when asked, or, unless
 * `autoCodex` is false, whenever the Codex server runs this model.
 */
export function applyModelSelection(
  store: Pick<CatalogueStore, "selectedModel" | "codexEnabled">,
  id: string,
  viaCodex = false,
  options: { autoCodex?: boolean } = {},
): void {
  const codex = viaCodex || ((options.autoCodex ?? true) && isCodexModelAvailable(id));
  store.selectedModel = id;
  store.codexEnabled = codex;
  setSelectedModel(id, codex);
}

// ---- Fetch and apply ----

/** Keeps the answer, keeps the selection when it is served, else takes the first model. */
export function applyModelsResponse(store: CatalogueStore, models: any[]): void {
  const list = withIds(models);
  store.availableModels = list;
  store.modelsLoaded = true;
  try {
    storage()?.setItem(CATALOGUE_KEY, JSON.stringify(list));
  } catch {
    /* storage unavailable */
  }
  registerModelTags(list);
  if (list.length && !list.some((m) => m.id === store.selectedModel)) {
    store.selectedModel = list[0].id;
    store.codexEnabled = false;
    setSelectedModel(list[0].id, false);
  }
}

/** Forgets what belonged to the previous identity. */
export function resetModelsUiForIdentityChange(store: CatalogueStore): void {
  try {
    storage()?.removeItem(CATALOGUE_KEY);
  } catch {
    /* storage unavailable */
  }
  clearUserCapabilities();
  codexMode.serverChecked = false;
  store.availableModels = [];
  store.modelsLoaded = false;
}

/** Fetches the catalogue for the current key and applies it to the given stores. */
export async function loadModels(stores: () => CatalogueStore[]): Promise<void> {
  const key = getApiKey();
  const version = identityVersion();
  if (!key) return;
  try {
    const { status, body } = await fetchModelsReply(key);
    if (status < 200 || status >= 300) throw new Error(`GET /ai/models : HTTP ${status}`);
    const models = body?.models;
    if (!Array.isArray(models) || models.length === 0) throw new Error("Reponse /ai/models invalide ou vide");
    registerModelPricing(withIds(models));
    saveUserCapabilities(body?.capabilities);
    if (getApiKey() !== key || identityVersion() !== version) return;
    for (const store of stores()) applyModelsResponse(store, models);
  } catch (err) {
    if (getApiKey() !== key || identityVersion() !== version) return;
    console.log("[chat] fetchAvailableModels echec, fallback:", err);
  }
}
