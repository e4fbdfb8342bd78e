// The counters merged into each heartbeat report; one provider, set by the main window's page.
type Provider = () => Record<string, unknown>;
let provider: Provider | null = null;

export function setHeartbeatCountersProvider(next: Provider | null): void {
  provider = next;
}

/** The provider's counters; nothing when none is set or it fails. */
export function heartbeatCounters(): Record<string, unknown> {
  try {
    return provider?.() ?? {};
  } catch {
    return {};
  }
}
