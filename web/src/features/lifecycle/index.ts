// The page's lifecycle checkpoints, its lifecycle report and the interrupted-boot report.
export {
  pageLifecycle,
  createPageLifecycle,
  webkitVersionOf,
  osFromUserAgent,
  pageOsInfoOnce,
  capCheckpoints,
  LIFECYCLE_REPORT_PATH,
  LIFECYCLE_CHECKPOINTS_MAX,
  INTERRUPTED_BOOT_CHECKPOINT,
  type PageLifecycle,
  type LifecyclePorts,
  type BootSummary,
  type PageCheckpoint,
  type OsInfo,
} from "./lifecycle.ts";
