// The memory and session-closing procedures that the forwarded "/memory" and "/checkout" carry.
import { configureContextServices, type CheckoutRegime } from "$features/context-build";
import {
  CHECKOUT_GIT_PROCEDURE,
  CHECKOUT_SIMPLE_PROCEDURE,
  CHECKOUT_WELCOME_PROCEDURE,
  MEMORY_EXISTING_PROCEDURE,
  MEMORY_FRESH_PROCEDURE,
} from "./texts";

export {
  CHECKOUT_GIT_PROCEDURE,
  CHECKOUT_SIMPLE_PROCEDURE,
  CHECKOUT_WELCOME_PROCEDURE,
  MEMORY_EXISTING_PROCEDURE,
  MEMORY_FRESH_PROCEDURE,
};

const CHECKOUT: Record<CheckoutRegime, string> = { welcome: CHECKOUT_WELCOME_PROCEDURE, git: CHECKOUT_GIT_PROCEDURE, simple: CHECKOUT_SIMPLE_PROCEDURE };
const MEMORY = { fresh: MEMORY_FRESH_PROCEDURE, existing: MEMORY_EXISTING_PROCEDURE } as const;

export const checkoutProcedure = (regime: CheckoutRegime): string | null => CHECKOUT[regime] ?? null;
export const memoryProcedure = (state: "fresh" | "existing"): string | null => MEMORY[state] ?? null;

export function installProcedures(): void {
  configureContextServices({ checkoutProcedure, memoryProcedure });
}
