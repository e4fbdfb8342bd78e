// The actions an error message offers: sign in again, or open the system's microphone settings.
import { createSystemMessage, type TranscriptMessage } from "$features/chat";

export type ErrorActionKind = "login" | "mic-settings";

export const MIC_SETTINGS_URL = "ms-settings:privacy-microphone";

export interface ErrorActionPorts {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  dispatch(name: string): void;
  /** Windows has a second opener to try. */
  windows: boolean;
  messages: { push(m: TranscriptMessage): unknown };
}

export async function runErrorAction(kind: ErrorActionKind, ports: ErrorActionPorts): Promise<void> {
  if (kind === "login") {
    ports.dispatch("zentrova:account-login");
    return;
  }
  const url = MIC_SETTINGS_URL;
  try {
    try {
      await ports.invoke("open_os_settings_url", { url });
    } catch (err) {
      if (!ports.windows) throw err;
      console.warn("[errorAction] open_os_settings_url failed, fallback opener:", err);
      await ports.invoke("plugin:opener|open_url", { url });
    }
  } catch (err) {
    const message = err instanceof Error ? err.message : String(err);
    ports.messages.push(createSystemMessage(`Action impossible : ${message}. Ouvre les Réglages manuellement.`));
  }
}
