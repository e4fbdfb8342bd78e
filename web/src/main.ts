import "./styles/base.css";
import "./styles/boot.css";
import { invoke, getCurrentWindow, currentLabel, shellHttpFetch } from "$lib/bridge";
import { isPerfToggleOn } from "$lib/tuning";
import { runMainBoot } from "$features/boot";
import { mountAppRoot } from "$features/app-root";
import { installNetworkAudit, configureNetworkAudit } from "$features/network-audit";

runMainBoot({
  label: currentLabel(),
  invoke,
  window: getCurrentWindow(),
  session: sessionStorage,
  local: localStorage,
  mountRoot: mountAppRoot,
  installNetworkAudit: () => {
    configureNetworkAudit({ perfExcludeIpc: () => isPerfToggleOn("perf_network_audit_exclude_ipc"), shellHttpFetch });
    installNetworkAudit();
  },
});
