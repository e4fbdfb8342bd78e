// A wait for a state that a quiet machine reaches in a few milliseconds can take seconds beside
// other work: vi.waitFor and vi.waitUntil poll for ten seconds unless a test sets its own bound.
import { vi } from "vitest";

const POLL_FOR_MS = 10_000;

type WaitOptions = number | { timeout?: number; interval?: number } | undefined;
const withBound = (options: WaitOptions) =>
  typeof options === "number" ? options : { ...options, timeout: options?.timeout ?? POLL_FOR_MS };

const waitFor = vi.waitFor.bind(vi);
const waitUntil = vi.waitUntil.bind(vi);
vi.waitFor = ((callback: Parameters<typeof vi.waitFor>[0], options?: WaitOptions) => waitFor(callback, withBound(options))) as typeof vi.waitFor;
vi.waitUntil = ((callback: Parameters<typeof vi.waitUntil>[0], options?: WaitOptions) => waitUntil(callback, withBound(options))) as typeof vi.waitUntil;
