// Where an info bubble stands: 4 px under its button, right-aligned with it, 8 px inside the
// window, above the button when it would overflow the bottom.

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export const bubbleWidth = (viewportWidth: number): number => Math.max(0, Math.min(300, viewportWidth - 16));

export function bubblePosition(button: Box, bubble: { width: number; height: number }, viewport: { width: number; height: number }): { left: number; top: number } {
  const left = Math.max(8, Math.min(button.right - bubble.width, viewport.width - 8 - bubble.width));
  const below = button.bottom + 4;
  const top = below + bubble.height > viewport.height - 8 ? Math.max(8, button.top - 4 - bubble.height) : below;
  return { left, top };
}
