// The agent's output tools: write_file and its router by extension, mail drafts, artifacts,
// shown and generated images, and create_zip.
export { runOutputTool, installOutputTools, writeToolContext, OUTPUT_TOOLS } from "./tools";
export { writeFileTool, routeWrite, isOfficeEditCall, realFolderPath, setWriteRoutes, writeRouteContext, type WriteRoute, type WriteRouteContext } from "./router";
export type { EmlInput, EmlAttachment } from "./eml";
export { writeMailDraft, textList, MAX_ATTACHMENT_BYTES } from "./mailDraft";
export { deliverArtifactTool, isInProject } from "./artifact";
export { showImageTool, generateImageTool, imageRequestOf, IMAGE_TIERS, DEFAULT_IMAGE_ENDPOINT, IMAGE_ENDPOINT_KEY, type ImageTier, type ImageRequest } from "./images";
