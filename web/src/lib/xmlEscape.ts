// Text placed in XML markup (an Office part, a tagged block of the model's context): the four
// characters that would change the markup escaped. Light, so the page's start can use it without
// the archive readers.
export function xmlEscape(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}
