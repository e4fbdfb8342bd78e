// The chat store, image store, model prices and conversation store belong to other features;
// they register themselves here at boot. Each port has a harmless default.

export interface ChatStoreLike {
  convId?: string | null;
  messages: any[];
  selectedModel?: string;
  codexEnabled?: boolean;
  pendingCachePrefixGuard?: { incident: any; resolve: (answer: string) => void } | null;
  [k: string]: unknown;
}

export interface ChatTabsPort {
  getStoreByConvId(convId: string): ChatStoreLike | null | undefined;
  getActiveStore(): ChatStoreLike | null | undefined;
}

export interface StoredImage {
  id: string;
  buffer: ArrayBuffer;
  mimeType: string;
  size: number;
  createdAt: number;
}

export interface ImageStorePort {
  putImage(blob: Blob, mediaType?: string): Promise<string>;
  getImageRecord(id: string): Promise<StoredImage | null>;
  gcImages(keep: ReadonlySet<string>): Promise<number>;
  getImageBlob(id: string): Promise<Blob | null | undefined>;
  blobToBase64(blob: Blob): Promise<string>;
  base64ToBlob(data: string, mediaType: string): Blob;
  listImageIds(): Promise<string[]>;
  deleteImage(id: string): Promise<unknown>;
}

export interface PriceEntry {
  input: number;
  cached_input: number;
  output: number;
}

export interface ConversationsPort {
  /** Metadata of a conversation (title, titleSource), or nothing. */
  meta(convId: string): { title?: string; titleSource?: string; savedAt?: number } | null | undefined;
  setMeta(convId: string, meta: { title: string; titleSource?: string; savedAt: number }): void;
  /** The loaded record of a conversation, if it is open in the page. */
  loaded(convId: string): Record<string, any> | null | undefined;
  load(convId: string): Promise<Record<string, any> | null | undefined>;
  scheduleSave(record: Record<string, any>): void;
  autoTitle(messages: any[]): string;
  /** Every conversation record of the back-end store, for the image clean-up. */
  allRecords(): Promise<Array<Record<string, any>>>;
}

export interface ChatPorts {
  tabs: ChatTabsPort;
  images: ImageStorePort | null;
  prices: (modelId: string) => PriceEntry | null | undefined;
  contextLimit: (modelId: string, codex: boolean) => number | null | undefined;
  conversations: ConversationsPort | null;
  getApiKey: () => Promise<string | null | undefined>;
  syncMakerApiKey: () => Promise<unknown>;
  takeDictationSnapshots: () => Array<{ retainedText: string; snapshot: unknown }>;
  getSetting: (key: string) => string | null | undefined;
  /** Sends an error checkpoint to the error telemetry. */
  reportErrorCheckpoint: (checkpoint: string, message: string, stack: string | null) => void;
  /** The prompt a request carries when its sender names none: the agent's, registered by the agent. */
  defaultSystem: string;
}

export const ports: ChatPorts = {
  tabs: { getStoreByConvId: () => null, getActiveStore: () => null },
  images: null,
  prices: () => null,
  contextLimit: () => null,
  conversations: null,
  getApiKey: async () => null,
  syncMakerApiKey: async () => undefined,
  takeDictationSnapshots: () => [],
  getSetting: () => null,
  reportErrorCheckpoint: () => {},
  defaultSystem: "",
};

export function configureChatPorts(next: Partial<ChatPorts>): void {
  Object.assign(ports, next);
}

/** The price entry by model id, then by the part after the first "/" (except google/ ids). */
export function priceEntryFor(modelId: string): PriceEntry | null {
  const direct = ports.prices(modelId);
  if (direct) return direct;
  const slash = modelId.indexOf("/");
  if (slash >= 0 && !modelId.startsWith("google/")) return ports.prices(modelId.slice(slash + 1)) ?? null;
  return null;
}
