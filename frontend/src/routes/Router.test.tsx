import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, render, screen } from "@testing-library/react";

// Which page scripts were loaded, in order: each stands-in page module notes
// its first import.
const loaded = vi.hoisted(() => [] as string[]);
vi.mock("../pages/Home/HomePage", () => {
  loaded.push("home");
  return { default: () => null };
});
vi.mock("../pages/Clipboard/ClipboardPage", () => {
  loaded.push("clipboard");
  return { default: () => null };
});
vi.mock("../pages/Toast/ToastPage", () => {
  loaded.push("toast");
  return { default: () => <p>the toast page</p> };
});
vi.mock("../pages/Voice/VoicePage", () => {
  loaded.push("voice");
  return { default: () => null };
});

import { loadPageTexts } from "../i18n/i18n";
import { preloadPage, Router } from "./Router";

// A script's import, beside the other suites, can take longer than the
// second a wait has by default.
const waited = { timeout: 10_000 };

describe("preloading the page a window is about to show", () => {
  it.each([
    // A redirecting route loads the page it leads to.
    ["/plugin", ["home"]],
    ["/clipboard", ["home", "clipboard"]],
    // Routes without a page of their own, and unknown ones, load nothing.
    ["/capture", ["home", "clipboard"]],
    ["/no-such-page", ["home", "clipboard"]],
    ["/voice", ["home", "clipboard", "voice"]],
  ])("%s", async (path, expected) => {
    preloadPage(path);
    await vi.waitFor(() => expect(loaded).toEqual(expected), waited);
  });
});

describe("showing a page", () => {
  // Also after a failed case: a page left rendering commits once the file's
  // window is gone.
  afterEach(() => {
    cleanup();
    window.location.hash = "";
  });
  it("shows a page whose script the preload brought in its first render, with no loading frame before it", async () => {
    window.location.hash = "#/toast";
    preloadPage("/toast");
    await vi.waitFor(() => expect(loaded).toContain("toast"), waited);
    // The preload is over once the page's script and the pages' texts are
    // in: the texts come apart from the script, and on a loaded machine
    // after it.
    await Promise.all([import("../pages/Toast/ToastPage"), loadPageTexts()]);
    await new Promise((resolve) => setTimeout(resolve, 0));
    render(<Router />);
    expect(screen.queryByText("the toast page")).not.toBeNull();
    expect(screen.queryByRole("status")).toBeNull();
  });
});
