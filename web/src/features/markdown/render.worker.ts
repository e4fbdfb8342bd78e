// Renders one text at a time off the page's thread; the page stops this worker when a text takes
// past its deadline. Sanitizing needs a DOM, so it stays with the page.
import hljs from "./highlighter";
import { markdownToHtml } from "./markdownHtml";

export interface RenderJob {
  id: number;
  text: string;
  mark: string;
}

const scope = self as unknown as { postMessage(message: unknown): void; onmessage: ((event: MessageEvent<RenderJob>) => void) | null };

scope.onmessage = ({ data }) => scope.postMessage({ id: data.id, raw: markdownToHtml(data.text, { hljs, ownMark: data.mark }) });
scope.postMessage({ ready: true });
