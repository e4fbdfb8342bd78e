import { describe, expect, it } from "vitest";
import { withAdmissionFlag } from "./admission";

const on = () => true;
const off = () => false;

describe("the admission flag of repair commands", () => {
  it.each([
    ["a fix build", "./scripts/ke-fix-build.sh --slot 3", on, "(export KELVRA_KE_FIX_RUST_ADMISSION=1; ./scripts/ke-fix-build.sh --slot 3\n)"],
    ["a fix build after a cd", "cd w && bash scripts/ke-fix-build.sh", off, "(export KELVRA_KE_FIX_RUST_ADMISSION=0; cd w && bash scripts/ke-fix-build.sh\n)"],
    ["a slot start", "cd w && ./scripts/dev-ready.sh --slot=2", on, "(export KELVRA_BOOT_RUST_ADMISSION=1; cd w && ./scripts/dev-ready.sh --slot=2\n)"],
    ["dev.sh through bash", "bash /r/scripts/dev.sh", off, "(export KELVRA_BOOT_RUST_ADMISSION=0; bash /r/scripts/dev.sh\n)"],
    ["a name inside another word", "cat my-ke-fix-build.shx notdev.sh", on, "cat my-ke-fix-build.shx notdev.sh"],
    ["any other command", "ls -la", on, "ls -la"],
  ])("%s", (_case, command, toggle, expected) => {
    expect(withAdmissionFlag(command, toggle)).toBe(expected);
  });
});
