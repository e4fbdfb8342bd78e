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
