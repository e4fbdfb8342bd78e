// The built-in reply sound is a page asset: the page's policy lets media come from its own
// origin only, so a generated data: address would be refused.
export const DEFAULT_REPLY_SOUND = "reply-ding.wav";

export function bytesToDataUrl(bytes: Uint8Array, mediaType: string): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return `data:${mediaType};base64,${btoa(binary)}`;
}
