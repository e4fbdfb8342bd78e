// The dialog's reactive view of the file bridge's page-wide consent queue: one current request,
// the others in arrival order. The bridge owns the queue; deciding here settles its request.
import { consentQueue, type ConsentQueueState, type ConsentRequest } from "$features/project-context";
import type { FsConsentDecision, FsConsentQueueView, FsConsentRequest } from "./consent";

// One dialog request per bridge request, so a request keeps its identity (and its dialog) while
// others join the queue.
const views = new WeakMap<ConsentRequest, FsConsentRequest>();
function viewOf(request: ConsentRequest): FsConsentRequest {
  let view = views.get(request);
  if (!view) {
    view = { ...request, projectPath: request.projectPath ?? undefined, convId: request.convId ?? undefined };
    views.set(request, view);
  }
  return view;
}

export class FsConsentQueue implements FsConsentQueueView {
  #current = $state.raw<FsConsentRequest | null>(null);
  #queue = $state.raw<FsConsentRequest[]>([]);

  constructor(source: { subscribe(listener: (state: ConsentQueueState) => void): () => void } = consentQueue) {
    source.subscribe((state) => {
      this.#current = state.current ? viewOf(state.current) : null;
      this.#queue = state.queue.map(viewOf);
    });
  }

  get current(): FsConsentRequest | null {
    return this.#current;
  }

  get queue(): FsConsentRequest[] {
    return this.#queue;
  }

  /** Settles the current request and makes the first waiting one current. */
  decide(decision: FsConsentDecision): void {
    consentQueue.decide(decision);
  }
}

export const fsConsentQueue = new FsConsentQueue();
