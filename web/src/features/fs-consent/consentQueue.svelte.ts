// The page-wide queue of file-access consent requests: one current, the others in arrival order.
import type { FsConsentDecision, FsConsentQueueView, FsConsentRequest } from "./consent";

interface Waiting {
  request: FsConsentRequest;
  resolve: (decision: FsConsentDecision) => void;
}

export class FsConsentQueue implements FsConsentQueueView {
  #head = $state.raw<Waiting | null>(null);
  #waiting = $state.raw<Waiting[]>([]);

  get current(): FsConsentRequest | null {
    return this.#head?.request ?? null;
  }

  get queue(): FsConsentRequest[] {
    return this.#waiting.map((w) => w.request);
  }

  /** Resolves once the user decided on this request. */
  request(request: FsConsentRequest): Promise<FsConsentDecision> {
    return new Promise((resolve) => {
      const entry = { request, resolve };
      if (this.#head) this.#waiting = [...this.#waiting, entry];
      else this.#head = entry;
    });
  }

  /** Settles the current request and makes the first waiting one current. */
  decide(decision: FsConsentDecision): void {
    const head = this.#head;
    if (!head) return;
    const [next = null, ...rest] = this.#waiting;
    this.#head = next;
    this.#waiting = rest;
    head.resolve(decision);
  }
}

export const fsConsentQueue = new FsConsentQueue();
