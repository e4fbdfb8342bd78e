// Pure rules on a shell command's text: background and wake-on-done, development servers and
// slots, failed-build markers, redundant `cd`, and the one folder normal form.

import { NATIVE_STEP } from "$features/timeline";
export function normalizeCwdPath(path: string): string {
  let p = path.trim();
  if (p.startsWith("\\\\?\\")) p = p.slice(4);
  p = p.replace(/\\/g, "/");
  const slashDrive = /^\/([A-Za-z])(\/|$)(.*)$/s.exec(p);
  if (slashDrive) p = `${slashDrive[1]!.toUpperCase()}:/${slashDrive[3]}`;
  else if (/^[A-Za-z]:/.test(p)) p = p[0]!.toUpperCase() + p.slice(1);
  p = p.replace(/\/+$/, "");
  return p === "" ? "/" : p;
}

export function leadingCdTarget(command: string): string | null {
  const m = /^\s*cd\s+(?:"([^"]*)"|'([^']*)'|(\S+))/.exec(command);
  if (!m) return null;
  return m[1] ?? m[2] ?? m[3] ?? null;
}

export function redundantCdWarning(command: string, projectPath: string | null | undefined, cwd: string | null | undefined): string | null {
  if (!projectPath || !cwd) return null;
  const target = leadingCdTarget(command);
  if (target == null) return null;
  const project = normalizeCwdPath(projectPath);
  if (normalizeCwdPath(cwd) !== project || normalizeCwdPath(target) !== project) return null;
  return `⚠️ \`cd\` redondant détecté : ton répertoire de travail est DÉJÀ ${project}, et il PERSISTE entre les appels run_bash (tu n'es pas dans un shell jetable). Inutile de préfixer tes commandes par \`cd …\` vers ce dossier — lance-les directement.`;
}

const SEP = String.raw`(?:^|[;&|()\s])`;

export function isKeFixQueueAcquire(command: string): boolean {
  return new RegExp(SEP + String.raw`(?:bash\s+)?(?:\S*/)?scripts/ke-fix-queue\.sh\s+acquire(?:\s|$)`).test(command);
}

export interface BackgroundInput {
  command?: unknown;
  background?: unknown;
  wake_on_done?: unknown;
}

export interface BackgroundFlags {
  background: boolean;
  wakeOnDone: boolean;
  autoBackgrounded: boolean;
  autoWakeOnDone: boolean;
}

export function resolveBackgroundFlags(input: BackgroundInput): BackgroundFlags {
  const background = input.background === true;
  const command = typeof input.command === "string" ? input.command : "";
  const autoWake = background && isKeFixQueueAcquire(command) && input.wake_on_done !== false;
  const wakeOnDone = input.wake_on_done === true || autoWake;
  return {
    background: background || wakeOnDone,
    wakeOnDone,
    autoBackgrounded: wakeOnDone && !background,
    autoWakeOnDone: autoWake,
  };
}

const DEV_SCRIPT = new RegExp(SEP + String.raw`(?:bash\s+)?(?:\./)?scripts/dev\.sh(?:\s|$)`);
// The project's own development tooling: the shell's dev mode, three front-end servers, the
// native watch command and any --watch option.
const DEV_SERVER_PATTERNS: readonly RegExp[] = [
  DEV_SCRIPT,
  /\bnpm\s+run\s+(?:dev|desktop:dev)\b/,
  /\bnpx\s+zentrova-shell\s+dev\b/,
  /\b(?:vite|next|nuxt)\s+(?:dev|serve)\b/,
  /\bcargo\s+watch\b/,
  /\s--watch(?:\s|$)/,
];

export function isDevServerCommand(command: string): boolean {
  return DEV_SERVER_PATTERNS.some((re) => re.test(command));
}

export function isDevScriptCommand(command: string): boolean {
  return DEV_SCRIPT.test(command);
}

/** The build steps whose failure marker ends a wake armed on the development script. */
export const BUILD_STEP_NAMES = [NATIVE_STEP, "ready", "frontend"] as const;
const FAILURE_MARKER = new RegExp(String.raw`::ke-build:: raw_step=(?:${BUILD_STEP_NAMES.join("|")}) status=failed`);

export function hasBuildFailureMarker(...texts: ReadonlyArray<string | null | undefined>): boolean {
  return texts.some((t) => typeof t === "string" && FAILURE_MARKER.test(t));
}

function slotNumber(digits: string | undefined): number | null {
  if (digits === undefined) return null;
  const n = Number(digits);
  return n >= 0 && n <= 19 ? n : null;
}

export function devSlotOf(command: string, cwd?: string | null): number | null {
  const opt = /--slot(?:=|\s+)(\d{1,2})(?!\d)/.exec(command);
  if (opt) return slotNumber(opt[1]);
  if (cwd) {
    for (const part of normalizeCwdPath(cwd).split("/")) {
      const m = /^is-(\d{1,2})-/.exec(part);
      if (m) return slotNumber(m[1]);
    }
  }
  return null;
}

export type WakeArmingMode =
  | { mode: "no-conv" }
  | { mode: "readiness"; slot: number }
  | { mode: "guardrail-server" }
  | { mode: "normal" };

export function wakeArmingMode(command: string, cwd: string | null | undefined, hasConversation: boolean): WakeArmingMode {
  if (!hasConversation) return { mode: "no-conv" };
  if (isDevScriptCommand(command)) {
    const slot = devSlotOf(command, cwd);
    if (slot != null) return { mode: "readiness", slot };
  }
  if (isDevServerCommand(command)) return { mode: "guardrail-server" };
  return { mode: "normal" };
}

/** The wake mode of a background command: the name the wake-on-done arming uses. */
export const classifyWakeCommand = wakeArmingMode;
