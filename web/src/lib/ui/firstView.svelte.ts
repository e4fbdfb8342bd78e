// The first live frame draws the composer; the parts the user meets only after it (the rail, the
// transcript, the status line, the overlays that start hidden) mount when the boot lets them, a
// frame later. Nothing is held unless the boot asks, so a view mounted on its own draws everything
// at once.
let held = $state(false);

/** Whether the first view's secondary parts may mount now. */
export function secondaryPartsShown(): boolean {
  return !held;
}

/** Holds the secondary parts back; the answer lets them mount. */
export function holdSecondaryParts(): () => void {
  held = true;
  return () => void (held = false);
}
