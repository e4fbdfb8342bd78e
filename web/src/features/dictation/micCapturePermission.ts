// The in-app consent before the microphone (or the window capture) is first used: the platform or
// the web view may already allow it, else a modal asks once and the answer is remembered.
import { invoke } from "$lib/bridge";
import { localGet as storageGet, localSet as storageSet } from "./localPrefs";

export type ConsentKind = "microphone" | "screen-capture";
export const CONSENT_KEY_PREFIX = "zentrova.perms.userConsented.";
export const MIC_REFUSED = "Accès microphone refusé par l’utilisateur";

export const CONSENT_TEXTS: Record<ConsentKind, { title: string; description: string }> = {
  microphone: {
    title: "Accès au microphone",
    description:
      "Zentrova va activer la dictée vocale (Voxtral). Si vous n'avez jamais accordé l'accès microphone à cette app, macOS affichera une fenêtre système d'autorisation juste après — c'est normal. Si vous l'avez déjà accordé une fois, vous ne devriez plus voir aucune autre fenêtre.",
  },
  "screen-capture": {
    title: "Capture de la fenêtre Zentrova",
    description:
      "Zentrova va capturer la fenêtre de l'application (et seulement cette fenêtre — pas le reste de votre écran) pour le UI Issue Reporter. Si vous n'avez jamais accordé l'accès à l'enregistrement d'écran, macOS affichera une fenêtre système d'autorisation juste après. Sinon, la capture démarre immédiatement.",
  },
};

export type ConsentPrompt = (kind: ConsentKind) => Promise<boolean>;

/** The modal dialog: "Annuler" / "Continuer"; Escape or a click outside answers no. */
export const domConsentPrompt: ConsentPrompt = (kind) =>
  new Promise((resolve) => {
    const doc = globalThis.document;
    if (!doc?.body) return resolve(false);
    const texts = CONSENT_TEXTS[kind];
    const backdrop = doc.createElement("div");
    backdrop.className = "zv-consent-backdrop";
    backdrop.style.cssText = "position:fixed;inset:0;background:rgba(0,0,0,.35);display:flex;align-items:center;justify-content:center;z-index:10000";
    const dialog = doc.createElement("div");
    dialog.setAttribute("role", "dialog");
    dialog.setAttribute("aria-modal", "true");
    dialog.setAttribute("aria-label", texts.title);
    dialog.style.cssText = "background:var(--zv-bg, #fff);color:inherit;max-width:28rem;padding:1.2rem;border-radius:10px";
    const h = doc.createElement("h2");
    h.textContent = texts.title;
    const p = doc.createElement("p");
    p.textContent = texts.description;
    const cancel = doc.createElement("button");
    cancel.textContent = "Annuler";
    const ok = doc.createElement("button");
    ok.textContent = "Continuer";
    const hint = doc.createElement("kbd");
    hint.textContent = "Entrée";
    ok.append(" ", hint);
    const row = doc.createElement("div");
    row.style.cssText = "display:flex;gap:.5rem;justify-content:flex-end";
    row.append(cancel, ok);
    dialog.append(h, p, row);
    backdrop.append(dialog);
    const done = (answer: boolean) => {
      doc.removeEventListener("keydown", onKey, true);
      backdrop.remove();
      resolve(answer);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") done(false);
      else if (e.key === "Enter") done(true);
    };
    cancel.addEventListener("click", () => done(false));
    ok.addEventListener("click", () => done(true));
    backdrop.addEventListener("click", (e) => {
      if (e.target === backdrop) done(false);
    });
    doc.addEventListener("keydown", onKey, true);
    doc.body.append(backdrop);
    ok.focus();
  });

let prompt: ConsentPrompt = domConsentPrompt;
let promptOpen = false;
export function setConsentPrompt(next: ConsentPrompt | null): void {
  prompt = next ?? domConsentPrompt;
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

/** Whether the user accepted the microphone once on this device (no platform check off macOS). */
export const hasMicrophoneConsent = (): boolean => storageGet(CONSENT_KEY_PREFIX + "microphone") === "1";
