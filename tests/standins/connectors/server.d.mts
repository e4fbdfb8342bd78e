export interface ConnectorsStandIn {
  url: string;
  /** Queues one answer for a route: "authorize", "token", "graph-identity", "google-identity". */
  queue(route: string, answer: Record<string, unknown>): void;
  /** What each request of a route carried, in order. */
  requests(route: string): Array<Record<string, unknown>>;
  close(): Promise<void>;
}
export function startConnectors(options?: { port?: number }): Promise<ConnectorsStandIn>;
