import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DIGEST_ORIGIN, DIGEST_PREFIX, DIGEST_TEXT, createProjectDigest } from "./projectDigest";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function setup() {
  const target = new EventTarget();
  let pickerOpen = false;
  const sendMessage = vi.fn(async () => {});
  const digest = createProjectDigest({
    tabId: "t1",
    store: { projectPath: "/p" },
    sendMessage,
    openProjectPicker: () => (pickerOpen = true),
    projectPickerOpen: () => pickerOpen,
    target,
  });
  const fire = (name: string, tabId: string) => target.dispatchEvent(new CustomEvent(name, { detail: { path: "/q", tabId } }));
  return { target, digest, sendMessage, fire, closePicker: () => (pickerOpen = false) };
}

describe("project digest", () => {
  it("asks for the digest once the chosen project is open in this tab", async () => {
    const { digest, sendMessage, fire, closePicker } = setup();
    const done = digest.openThenDigest();
    fire("zentrova:open-project-path", "t1");
    closePicker();
    fire("zentrova:project-opened", "other-tab");
    vi.advanceTimersByTime(1000);
    expect(sendMessage).not.toHaveBeenCalled();
    fire("zentrova:project-opened", "t1");
    await expect(done).resolves.toBe(true);
    expect(sendMessage).toHaveBeenCalledWith({ queuedPayload: { text: DIGEST_TEXT }, syntheticSystemPrefix: DIGEST_PREFIX, origin: DIGEST_ORIGIN });
  });

  it("sends nothing when the picker is dismissed, and can be started again", async () => {
    const { digest, sendMessage, fire, closePicker } = setup();
    const done = digest.openThenDigest();
    await expect(digest.openThenDigest()).resolves.toBe(false);
    closePicker();
    vi.advanceTimersByTime(200);
    await expect(done).resolves.toBe(false);
    fire("zentrova:project-opened", "t1");
    expect(sendMessage).not.toHaveBeenCalled();
    const again = digest.openThenDigest();
    vi.advanceTimersByTime(15_000);
    await expect(again).resolves.toBe(false);
  });

  it("opens a recent project in this tab", () => {
    const { target, digest } = setup();
    const seen = vi.fn();
    target.addEventListener("zentrova:open-project-path", (e) => seen((e as CustomEvent).detail));
    digest.openRecent("/r");
    expect(seen).toHaveBeenCalledWith({ path: "/r", tabId: "t1" });
    expect(digest.projectPath).toBe("/p");
  });
});
