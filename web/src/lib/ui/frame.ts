/** Runs `run` in a task of its own, after those queued now (a message the page posts to itself). */
export function nextTask(run: () => void): void {
  if (typeof MessageChannel !== "function") return void setTimeout(run, 0);
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    run();
  };
  channel.port2.postMessage(null);
}

// A task posted from a frame's callbacks runs once that frame's rendering is done: work that the
// first view does not need waits there instead of delaying its paint.
export function afterNextFrame(run: () => void): void {
  const task = () => nextTask(run);
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(task);
  else setTimeout(task, 0);
}

// After the frame that follows the next one: the start's own work waits there, so that the task
// after the first view's paint (the composer taking the focus, the key pressed) is not queued behind it.
// With `boundMs`, after that time at the latest, for work that must start even where no frame is
// painted. The answer cancels the run while it still waits (its view went away meanwhile).
export function afterSecondFrame(run: () => void, boundMs?: number): () => void {
  let live = true;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const once = () => {
    if (!live) return;
    live = false;
    clearTimeout(timer);
    run();
  };
  afterNextFrame(() => afterNextFrame(once));
  if (boundMs !== undefined) timer = setTimeout(once, boundMs);
  return () => {
    live = false;
    clearTimeout(timer);
  };
}

// Once, after the next painted frame, or after `boundMs` where the page draws none: a window still
// hidden draws no frame, a shown one always does, however late on a busy machine.
export function afterNextFrameOr(boundMs: number, run: () => void): void {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    run();
  };
  afterNextFrame(once);
  if (typeof document === "undefined" || document.visibilityState !== "visible") setTimeout(once, boundMs);
}
