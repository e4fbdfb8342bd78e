// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { settings, resetSettingsForTests } from "$lib/settings";
import { errorCaptureActive, resetErrorReporterForTests, TELEMETRY_QUEUE_KEY } from "$lib/diagnostics";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { errorReportOptIn, setErrorReportOptIn, startPageErrorReporting, ERROR_REPORT_OPT_IN_KEY } from "./consent";

let shell: FakeShell;
beforeEach(() => {
  localStorage.clear();
  resetSettingsForTests();
  shell = installFakeShell({ flush_pending_panics: () => [], flush_pending_native_crashes: () => [], telemetry_os_info: () => ({}) });
});
afterEach(() => {
  resetErrorReporterForTests();
  shell.uninstall();
});

describe("the error-report answer", () => {
  it("reads the settings store, else page storage, else pending", () => {
    expect(errorReportOptIn()).toBe("pending");
    localStorage.setItem(ERROR_REPORT_OPT_IN_KEY, "false");
    expect(errorReportOptIn()).toBe("false");
    settings.setItem(ERROR_REPORT_OPT_IN_KEY, "true");
    expect(errorReportOptIn()).toBe("true");
    settings.setItem(ERROR_REPORT_OPT_IN_KEY, "maybe");
    expect(errorReportOptIn()).toBe("pending");
  });

  it("is written to both places and starts or stops the capture", () => {
    startPageErrorReporting();
    expect(errorCaptureActive()).toBe(false);
    setErrorReportOptIn("true");
    expect([settings.getItem(ERROR_REPORT_OPT_IN_KEY), localStorage.getItem(ERROR_REPORT_OPT_IN_KEY)]).toEqual(["true", "true"]);
    expect(errorCaptureActive()).toBe(true);
    localStorage.setItem(TELEMETRY_QUEUE_KEY, "[{}]");
    setErrorReportOptIn("false");
    expect([settings.getItem(ERROR_REPORT_OPT_IN_KEY), localStorage.getItem(ERROR_REPORT_OPT_IN_KEY)]).toEqual(["false", "false"]);
    expect(errorCaptureActive()).toBe(false);
    expect(localStorage.getItem(TELEMETRY_QUEUE_KEY)).toBeNull();
  });

  it("puts the stored answer back in page storage for the next boot's buffer", () => {
    settings.setItem(ERROR_REPORT_OPT_IN_KEY, "true");
    startPageErrorReporting();
    expect(localStorage.getItem(ERROR_REPORT_OPT_IN_KEY)).toBe("true");
    expect(errorCaptureActive()).toBe(true);
  });
});
