// What tests of whole pages share: a back end that says it is ready, and a
// watch on unhandled rejections, with the page's traces cleared after each
// test.
import { afterEach, beforeEach, vi } from "vitest";
import { cleanup, configure } from "@testing-library/react";
import { resetBackendWait } from "../hooks/readiness";

// Pages load their scripts and answers asynchronously; on a loaded machine
// (beside the C++ tests, a load of 30) that takes longer than the library's
// one second, and at times longer than five.
configure({ asyncUtilTimeout: 15_000 });

export const ready = { get_setup_status: () => ({ backendReady: true }), health_check: () => true };

/** Installs the hooks; the returned list holds this test's unhandled rejections. */
export function watchPages(): unknown[] {
  const rejections: unknown[] = [];
  const onRejection = (e: PromiseRejectionEvent) => rejections.push(e.reason);
  beforeEach(() => {
    resetBackendWait();
    rejections.length = 0;
    window.addEventListener("unhandledrejection", onRejection);
    vi.spyOn(console, "info").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    cleanup();
    window.removeEventListener("unhandledrejection", onRejection);
    delete window.__TAVREL__;
    delete window.__TAVREL_EARLY__;
    delete window.__TAVREL_EARLY_EVENTS__;
    window.location.hash = "";
    localStorage.clear();
  });
  return rejections;
}
