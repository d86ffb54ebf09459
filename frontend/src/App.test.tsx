import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, screen } from "@testing-library/react";
import { App } from "./App";
import { installFakeBridge } from "./test/fakeBridge";
import { resetBackendWait } from "./hooks/readiness";

const ready = { get_setup_status: () => ({ backendReady: true }), health_check: () => true };

let rejections: unknown[];
const onRejection = (e: PromiseRejectionEvent) => rejections.push(e.reason);

beforeEach(() => {
  resetBackendWait();
  rejections = [];
  window.addEventListener("unhandledrejection", onRejection);
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  window.removeEventListener("unhandledrejection", onRejection);
  delete window.__TAVREL__;
  window.location.hash = "";
  localStorage.clear();
});

async function show(hash: string, label: string) {
  window.location.hash = hash;
  render(<App label={label} />);
  // Let lazy pages load and every answer arrive.
  await act(async () => {
    await new Promise((r) => setTimeout(r, 50));
  });
}

describe("pages against a back end that binds nothing", () => {
  it.each(["#/", "#/settings", "#/search", "#/clipboard", "#/fillin", "#/capture", "#/toast?action=x", "#/plugin-runner?snippetKey=k"])(
    "%s says its page is not in this build",
    async (hash) => {
      installFakeBridge(ready);
      await show(hash, "main");
      expect((await screen.findByRole("note")).getAttribute("data-state")).toBe("not-available");
      expect(rejections).toEqual([]);
    },
  );
});

describe("routing", () => {
  it("#/plugin ends on / without a second history entry", async () => {
    installFakeBridge(ready);
    window.location.hash = "#/settings";
    const before = window.history.length;
    await show("#/plugin", "main");
    expect(window.location.hash).toBe("#/");
    expect(window.history.length).toBe(before + 1);
  });

  it("an unknown route renders nothing", async () => {
    installFakeBridge(ready);
    const { container } = render(<App label="main" />);
    window.location.hash = "#/nowhere";
    await act(async () => {
      window.dispatchEvent(new HashChangeEvent("hashchange"));
      await new Promise((r) => setTimeout(r, 50));
    });
    expect(container.querySelector(".app-root")?.childElementCount).toBe(0);
  });
});
