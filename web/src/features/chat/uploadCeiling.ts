// The upload ceiling: the last request's size against the measured upload speed tells a timeout
// that could never have succeeded.

const uploadSamples: number[] = [];
let lastSentSize: number | null = null;

export function noteSentSize(bytes: number): void {
  lastSentSize = bytes;
}

export function recordUploadSample(bytes: number, durationMs: number): void {
  if (bytes < 32_000 || durationMs <= 0) return;
  uploadSamples.push((bytes * 1000) / durationMs);
  if (uploadSamples.length > 5) uploadSamples.shift();
}

function uploadEstimate(): number | null {
  if (!uploadSamples.length) return null;
  const s = [...uploadSamples].sort((a, b) => a - b);
  const mid = s.length >> 1;
  return s.length % 2 ? s[mid]! : (s[mid - 1]! + s[mid]!) / 2;
}

const frNumber = (v: number): string => {
  const r = Math.round(v * 10) / 10;
  return Number.isInteger(r) ? String(r) : String(r).replace(".", ",");
};

export function uploadCeilingExplanation(timeoutMs: number): string | null {
  const est = uploadEstimate();
  if (lastSentSize == null || est == null || est <= 0 || timeoutMs <= 0) return null;
  if ((lastSentSize / est) * 1000 <= timeoutMs) return null;
  return uploadCeilingText(lastSentSize, est);
}

export function uploadCeilingText(sizeBytes: number, bytesPerSecond: number): string {
  const size = sizeBytes >= 1_000_000 ? `${frNumber(sizeBytes / 1_000_000)} Mo` : `${Math.round(sizeBytes / 1000)} ko`;
  const kbps = bytesPerSecond / 1000;
  const speed = kbps < 10 ? frNumber(kbps) : String(Math.round(kbps));
  return `Ton envoi pesait ${size} et la montée plafonne à ≈ ${speed} ko/s : il ne pouvait pas aboutir dans ce délai.`;
}

export function resetUploadCeiling(): void {
  uploadSamples.length = 0;
  lastSentSize = null;
}
