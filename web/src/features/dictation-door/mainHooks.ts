// What the views hand the dictation at start, kept light so they need not load it: the models its
// comparison calls may use, and what a local dictation does when its model is missing.
export interface CatalogueModel {
  id: string;
  provider?: string;
  display_name?: string;
  supports_temperature?: boolean;
}

let catalogueReader: () => CatalogueModel[] = () => [];
export function setModelCatalogueReader(reader: () => CatalogueModel[]): void {
  catalogueReader = reader;
}
export const modelCatalogue = (): CatalogueModel[] => catalogueReader();

let localNotReadyHandler: (() => void | Promise<void>) | null = null;

/** What a local dictation does when the model is missing; returns the unregistration. */
export function setLocalNotReadyHandler(handler: () => void | Promise<void>): () => void {
  localNotReadyHandler = handler;
  return () => {
    if (localNotReadyHandler === handler) localNotReadyHandler = null;
  };
}
export const localNotReady = (): (() => void | Promise<void>) | null => localNotReadyHandler;
