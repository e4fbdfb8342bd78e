// Sanitized output proves something only where the sanitizer works. Under a DOM it cannot work
// with (happy-dom, or none) it would let everything through; the renderer then shows HTML as
// text and logs it. A test that gets there fails here, by name, instead of passing whatever the
// sanitizer does.
import { afterEach, beforeEach } from "vitest";
import { INERT_SANITIZER_LOG } from "../inertSanitizer";

let inertUses = 0;
const consoleError = console.error.bind(console);
console.error = (...args: unknown[]) => {
  if (args[0] === INERT_SANITIZER_LOG) inertUses++;
  consoleError(...args);
};

beforeEach(() => {
  inertUses = 0;
});

afterEach(() => {
  if (inertUses === 0) return;
  inertUses = 0;
  throw new Error(
    "This test sanitized HTML where the sanitizer removes nothing (happy-dom or no DOM): run its file under jsdom (// @vitest-environment jsdom) or in the browser.",
  );
});
