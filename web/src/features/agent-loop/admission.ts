// Repair build and start commands of the user's application carry an admission flag in their
// environment, read from the matching performance toggle.
import { isPerfToggleOn } from "$lib/tuning";

const FIX_BUILD = /(?:^|[\s;&|(/])ke-fix-build\.sh(?=$|[\s;&"])/;
const DEV_START = /(?:^|&&|\|\||;|\n)\s*(?:(?:bash|sh)\s+)?(?:\S*\/)?(?:dev|dev-ready)\.sh(?=$|[\s;&|"])/;

const wrap = (name: string, on: boolean, command: string): string => `(export ${name}=${on ? 1 : 0}; ${command}\n)`;

/** The command with its admission flag, or unchanged when it neither builds a fix nor starts the app. */
export function withAdmissionFlag(command: string, toggle: (name: string) => boolean = isPerfToggleOn): string {
  if (FIX_BUILD.test(command)) return wrap("KELVRA_KE_FIX_RUST_ADMISSION", toggle("perf_kefix_rust_admission"), command);
  if (DEV_START.test(command)) return wrap("KELVRA_BOOT_RUST_ADMISSION", toggle("perf_boot_rust_admission"), command);
  return command;
}
