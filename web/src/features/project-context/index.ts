// A project's context for the model: its instruction files and its Velmora documentation
// memory (format, catalog, search, memory status and the documentation section).
export {
  loadInstructionFiles,
  parseScanNames,
  ancestorsOf,
  contextFileBlock,
  isWelcomeProject,
  welcomeRootOf,
  isInside,
  CONTEXT_FILES_KEY,
  CONTEXT_SCAN_NAMES_KEY,
  CONTEXT_PROJECT_OVERRIDES_KEY,
  DEFAULT_SCAN_NAMES,
  overrideKey,
  getGlobalContextFiles,
  getGlobalScanNames,
  setGlobalContextFiles,
  persistGlobalContextFiles,
  persistGlobalScanNames,
  readProjectOverrides,
  getProjectOverride,
  setProjectOverride,
  persistProjectOverrides,
  effectiveContextConfig,
  type ProjectOverride,
  type EffectiveContextConfig,
  type ConfiguredContextFile,
  type ContextFileInfo,
  type DedupedContextFile,
  type InstructionFilesResult,
} from "./instructionFiles";
export {
  recordContextLoad,
  recordContextLoadError,
  classifyLoadError,
  contextLoadRecords,
  instructionFilesDenial,
  errorText,
  type ContextLoadRecord,
  type ContextLoadKind,
  type ContextLoadStatus,
} from "./contextLoads";
export { readText, listProjectDir, safeExists, baseName, statPath, type DirEntry, type PathStatus } from "./fileBridge";
export { parseDocMeta, parseDocLevels, locateDocLevels, isDocPath, type DocEntry, type DocMeta, type DocLevels, type DocLevelLines } from "./docFormat";
export { readDocLevels } from "./docRead";
export {
  collectDocs,
  collectDocsForCatalog,
  DocsReadFailure,
  isNotFoundError,
  docsReadFailedUnder,
  docsForbiddenUnder,
  emptyCatalogNotice,
  DOCS_FORBIDDEN_TEXT,
  DOCS_DENIED_TEXT,
} from "./docsCatalog";
export { searchDocs, rankDocs, queryTokens, normalizeSearchText, type RankedDoc } from "./docsSearch";
export {
  memoryStatus,
  buildMemoryBlock,
  memoryBlockFromCatalog,
  unreadableBlock,
  loadProjectContext,
  projectLabel,
  worktreeLabel,
  type MemoryStatus,
  type MemoryBlockResult,
  type DocRef,
  type ProjectContext,
} from "./memory";
export type { DetailMark } from "./marks";
