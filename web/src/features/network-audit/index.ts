import { lazyPart } from "$lib/ui";

export {
  installNetworkAudit,
  configureNetworkAudit,
  auditedFetch,
  auditedPageFetch,
  auditedShellFetch,
  auditOperation,
  auditedWebSocket,
  recordNetworkAuditEvent,
  flushNetworkAudit,
  loadNetworkAuditSnapshot,
  exportNetworkAudit,
  purgeNetworkAudit,
  networkAuditCollection,
  featureOfPath,
  INCOMPLETE_COLLECTION,
  type NetworkAuditEvent,
  type NetworkAuditSnapshot,
} from "./networkAudit";
export const networkActivityView = lazyPart("Activité réseau", () => import("./NetworkActivityView.svelte").then((m) => m.default));
