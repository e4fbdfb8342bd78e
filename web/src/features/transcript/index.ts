// The message list's own logic: turns and their rows, the card a row gets, the progressive
// renderer of streaming replies, and the bottom lock.
export {
  buildTurns,
  toolRanks,
  lastDisplayableIndex,
  turnRows,
  cardFor,
  isTableTool,
  isVisible,
  toolEventOf,
  gateClass,
  commandParts,
  contextInjection,
  injectedFileTitle,
  lastSegments,
  filesChip,
  errorAction,
  webSearchEvent,
  footerTime,
  type Turn,
  type TurnRound,
  type TurnRow,
  type RowCard,
  type ToolEventLike,
  type InjectedFile,
  type ErrorAction,
} from "./turns";
export {
  createReplyRenderer,
  splitBlocks,
  renderLight,
  renderStreamingBlocks,
  stablePrefixLength,
  needsWholeRender,
  fadingCharacters,
  FADING_MAX_CHARS,
  PREFIX_CACHE_SIZE,
  THROTTLE_MS,
  MEMO_SIZE,
  type ReplyRenderer,
  type RendererSettings,
  type Block,
} from "./progressive";
export { createBottomLock, anchorScrollTop, RELOCK_PX, type BottomLock, type ScrollSample } from "./bottomLock";
export { readLogoAnchor, writeLogoAnchor, logoDragFloor, dragAnchor, logoTitle, LOGO_ANCHOR_KEY, LOGO_DRAG_MIN_PX, LOGO_LIVE_MS } from "./logoGap";
export { wheelMovesList, wheelPixels } from "./outsideWheel";
export {
  createSnapController,
  attachOverlayReserve,
  placement,
  userPosition,
  turnReserveMin,
  SNAP_REAIM_MS,
  SNAP_DURATION_MS,
  type SnapController,
  type SnapList,
  type Placement,
} from "./snap";
