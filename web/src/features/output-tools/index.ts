// The agent's output tools: write_file and its router by extension, mail drafts, artifacts,
// shown and generated images, and create_zip. The tools load at their first call.
export { installOutputTools, writeToolContext, OUTPUT_TOOLS } from "./install";
export { isOfficeEditCall } from "./officeEdit";
export type { WriteRoute, WriteRouteContext } from "./router";
export type { EmlInput, EmlAttachment } from "./eml";
export { imageRequestOf, IMAGE_TIERS, DEFAULT_IMAGE_ENDPOINT, IMAGE_ENDPOINT_KEY, type ImageTier, type ImageRequest } from "./imageRequest";
