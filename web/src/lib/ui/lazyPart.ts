// A part of the page that loads at its first use: its chunk is fetched once and kept; a chunk
// that failed to load is fetched again at the next use.
import type { Component } from "svelte";

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type AnyComponent = Component<any>;

export interface LazyPart<T> {
  /** What the user is waiting for, as the loading and error texts name it ("Réglages"). */
  readonly name: string;
  /** The loaded value, once there. */
  readonly loaded: T | undefined;
  load(): Promise<T>;
}

export function lazyPart<T>(name: string, loader: () => Promise<T>): LazyPart<T> {
  let pending: Promise<T> | null = null;
  let loaded: T | undefined;
  return {
    name,
    get loaded() {
      return loaded;
    },
    load() {
      pending ??= loader().then(
        (value) => (loaded = value),
        (err) => {
          pending = null;
          throw err;
        },
      );
      return pending;
    },
  };
}

/** The text shown when a part's chunk could not be loaded. */
export function lazyPartError(name: string, err: unknown): string {
  const detail = err instanceof Error ? err.message : String(err);
  return `${name} : chargement impossible — ${detail}`;
}

/** The part itself for code that awaits it: a chunk that cannot be loaded rejects with the
 *  part's clear error text instead of the engine's bare message. */
export async function loadPart<T>(part: LazyPart<T>): Promise<T> {
  try {
    return await part.load();
  } catch (err) {
    throw new Error(lazyPartError(part.name, err), { cause: err });
  }
}
