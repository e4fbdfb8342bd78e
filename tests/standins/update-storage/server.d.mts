export declare const PLATFORM_KEY: string;
export declare function installerScript(recordPath: string): string;
export interface UpdateStorageState {
  version: string;
  marker: string;
  notes: string;
  scenario: "good" | "bad-signature" | "missing-asset" | "no-url" | "no-update" | "older-signed" | "other-file";
  requireKey: string | null;
}
export interface UpdateStorage {
  handle(req: unknown, res: unknown): boolean;
  state: UpdateStorageState;
  requests: { method: string; path: string; authorization: string | null; accept: string | null }[];
  pubkey: string;
  prefix: string;
}
export declare function createUpdateStorage(options?: { prefix?: string; recordPath?: string; origin?: () => string }): UpdateStorage;
export declare function startUpdateStorage(options?: { port?: number; host?: string; prefix?: string; recordPath?: string }): Promise<UpdateStorage & { url: string; close(): Promise<void> }>;
