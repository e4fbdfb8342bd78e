// The pieces of one open row scroll together: a wheel over one moves them all, and a piece scrolled
// another way (its bar, the keyboard) brings the others along without echoing back.
/** A wheel step in pixels: lines count 16 px, pages the piece's height. */
export const wheelPixels = (deltaY: number, deltaMode: number, pageHeight: number): number =>
  deltaMode === 1 ? deltaY * 16 : deltaMode === 2 ? deltaY * pageHeight : deltaY;

export function linkedPieces(enabled: () => boolean): { wheel(event: WheelEvent): void; scroll(event: Event): void } {
  const echoes = new WeakMap<HTMLElement, number>();
  function wheel(event: WheelEvent): void {
    if (!enabled() || event.ctrlKey || !event.deltaY) return;
    const piece = (event.target as HTMLElement).closest<HTMLElement>(".piece");
    const chunk = piece?.closest<HTMLElement>(".row-open");
    if (!piece || !chunk) return;
    const pieces = Array.from(chunk.querySelectorAll<HTMLElement>(".piece")).filter((p) => p.scrollHeight > p.clientHeight);
    if (pieces.length < 2 || !pieces.includes(piece)) return;
    event.preventDefault();
    const delta = wheelPixels(event.deltaY, event.deltaMode, piece.clientHeight);
    const to = Math.max(...pieces.map((p) => p.scrollTop)) + delta;
    for (const p of pieces) {
      p.scrollTop = to;
      echoes.set(p, p.scrollTop);
    }
  }
  function scroll(event: Event): void {
    const piece = event.target as HTMLElement;
    if (!enabled() || !piece.classList?.contains("piece")) return;
    const echo = echoes.get(piece);
    if (echo !== undefined && Math.abs(echo - piece.scrollTop) <= 1) return;
    const chunk = piece.closest<HTMLElement>(".row-open");
    for (const p of chunk ? Array.from(chunk.querySelectorAll<HTMLElement>(".piece")) : []) {
      if (p === piece || p.scrollHeight <= p.clientHeight) continue;
      p.scrollTop = piece.scrollTop;
      echoes.set(p, p.scrollTop);
    }
  }
  return { wheel, scroll };
}
