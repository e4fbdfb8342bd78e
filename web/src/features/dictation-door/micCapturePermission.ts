// The in-app consent before the microphone (or the window capture) is first used: the platform or
// the web view may already allow it, else the window's permission dialog asks once and the answer
// is remembered.
import { invoke } from "$lib/bridge";
import { localGet as storageGet, localSet as storageSet } from "./localPrefs";

export type ConsentKind = "microphone" | "screen-capture";
export const CONSENT_KEY_PREFIX = "zentrova.perms.userConsented.";
export const MIC_REFUSED = "Accès microphone refusé par l’utilisateur";

export const CONSENT_TEXTS: Record<ConsentKind, { title: string; description: string }> = {
  microphone: {
    title: "Accès au microphone",
    description:
      "Zentrova va activer la dictée vocale (Voxtral) avec le micro par défaut de votre serveur de son. Linux n'affiche pas de fenêtre système d'autorisation : votre réponse ici suffit, et elle est retenue sur cet appareil.",
  },
  "screen-capture": {
    title: "Capture de la fenêtre Zentrova",
    description:
      "Zentrova va capturer la fenêtre de l'application (et seulement cette fenêtre — pas le reste de votre écran) pour le UI Issue Reporter. Linux n'affiche pas de fenêtre système d'autorisation : la capture démarre dès que vous continuez, et votre réponse est retenue sur cet appareil.",
  },
};

export type ConsentPrompt = (kind: ConsentKind) => Promise<boolean>;

export interface PermissionRequest {
  kind: ConsentKind;
  title: string;
  description: string;
}

// The request the main window's dialog shows; one at a time.
let activeRequest: { request: PermissionRequest; resolve: (yes: boolean) => void } | null = null;
const requestListeners = new Set<(r: PermissionRequest | null) => void>();
const announceRequest = () => {
  for (const l of [...requestListeners]) l(activeRequest?.request ?? null);
};

export const permissionRequest = {
  subscribe(l: (r: PermissionRequest | null) => void): () => void {
    requestListeners.add(l);
    l(activeRequest?.request ?? null);
    return () => requestListeners.delete(l);
  },
  current: (): PermissionRequest | null => activeRequest?.request ?? null,
  /** The user's answer; clears the request. */
  answer(yes: boolean): void {
    const active = activeRequest;
    if (!active) return;
    activeRequest = null;
    announceRequest();
    active.resolve(yes);
  },
};

/** Asks through the dialog of a window that shows `permissionRequest`; a second ask is refused. */
export const dialogConsentPrompt: ConsentPrompt = (kind) =>
  new Promise((resolve) => {
    if (activeRequest) return resolve(false);
    activeRequest = { request: { kind, ...CONSENT_TEXTS[kind] }, resolve };
    announceRequest();
  });

let prompt: ConsentPrompt = dialogConsentPrompt;
let promptOpen = false;
export function setConsentPrompt(next: ConsentPrompt | null): void {
  prompt = next ?? dialogConsentPrompt;
}

async function webviewGranted(kind: ConsentKind): Promise<boolean> {
  if (kind !== "microphone") return false;
  try {
    const status = await globalThis.navigator?.permissions?.query({ name: "microphone" as PermissionName });
    return status?.state === "granted";
  } catch {
    return false;
  }
}

const allowPress = () => invoke("audio_capture_set_press_allowed", { allowed: true }).catch(() => {});

/** True when the kind is allowed; for the microphone a refusal throws. */
export async function ensureCaptureConsent(kind: ConsentKind): Promise<boolean> {
  if ((await webviewGranted(kind)) || storageGet(CONSENT_KEY_PREFIX + kind) === "1") {
    if (kind === "microphone") await allowPress();
    return true;
  }
  if (promptOpen) {
    if (kind === "microphone") throw new Error(MIC_REFUSED);
    return false;
  }
  promptOpen = true;
  let accepted = false;
  try {
    accepted = await prompt(kind);
  } finally {
    promptOpen = false;
  }
  if (!accepted) {
    if (kind === "microphone") throw new Error(MIC_REFUSED);
    return false;
  }
  storageSet(CONSENT_KEY_PREFIX + kind, "1");
  if (kind === "microphone") await allowPress();
  return true;
}

/** Whether the user accepted the microphone once on this device (Linux has no platform check). */
export const hasMicrophoneConsent = (): boolean => storageGet(CONSENT_KEY_PREFIX + "microphone") === "1";
