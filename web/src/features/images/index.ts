// The page's image store and the views that show a stored image in a conversation.
export {
  imageStore,
  putImage,
  getImageRecord,
  getImageBlob,
  deleteImage,
  listImageIds,
  gcImages,
  base64ToBlob,
  blobToBase64,
  IMAGE_DB_NAME,
  IMAGE_STORE_NAME,
} from "./imageStore";
export { extensionFor, proposedFileName, saveImageAs, galleryStep, type GalleryItem } from "./imageSave";
export { default as ImageList } from "./ImageList.svelte";
export { default as ImageResultView } from "./ImageResultView.svelte";
export { default as ImagePreviewOverlay } from "./ImagePreviewOverlay.svelte";
