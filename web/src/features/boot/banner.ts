// The fixed banner at the top of the window (styled by the boot stylesheet, no inline styles).
import { STALL_BANNER_ID, type BannerPart } from "./saveStall.ts";

export function showStallBanner(parts: BannerPart[], onOpen: (convId: string) => void = () => {}): HTMLElement {
  document.getElementById(STALL_BANNER_ID)?.remove();
  const banner = document.createElement("div");
  banner.id = STALL_BANNER_ID;
  banner.setAttribute("role", "status");
  const text = document.createElement("span");
  for (const part of parts) {
    if ("text" in part) {
      text.append(part.text);
    } else {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "ke-stall-link";
      button.textContent = part.label;
      button.addEventListener("click", () => onOpen(part.convId));
      text.append(button);
    }
  }
  const close = document.createElement("button");
  close.type = "button";
  close.className = "ke-stall-close";
  close.textContent = "×";
  close.setAttribute("aria-label", "Fermer");
  close.addEventListener("click", () => banner.remove());
  banner.append(text, close);
  document.body.append(banner);
  return banner;
}

export function removeStallBanner(): void {
  document.getElementById(STALL_BANNER_ID)?.remove();
}
