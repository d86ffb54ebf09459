import { describe, expect, it, vi } from "vitest";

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
vi.mock("../pages/Voice/VoicePage", () => {
  loaded.push("voice");
  return { default: () => null };
});

import { preloadPage } from "./Router";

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
    await vi.waitFor(() => expect(loaded).toEqual(expected));
  });
});
