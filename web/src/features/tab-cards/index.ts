// The cards of the tab strip: what each tab is, where it works and what its bot is doing.
export {
  cardKind,
  cardStatus,
  cardLocation,
  visibleTitle,
  tooltipTitle,
  baseTitle,
  firstUserText,
  endsOnError,
  toolShortName,
  dropPosition,
  nestTabs,
  agentStatusLabel,
  contextFill,
  KIND_LABELS,
  EMPTY_TITLE,
  type CardKind,
  type CardStore,
  type CardEnv,
  type CardLocation,
  type SubAgentRecord,
  type NestedTab,
} from "./tabCards";
export { default as TabCard } from "./TabCard.svelte";
export { subAgentCards } from "./subAgentCards";
