import { describe, expect, it } from "vitest";
import { currentWindowLabel, findRoute, isTransparentWindow, parseHash, windowLabelFor } from "./routes";

describe("route table", () => {
  it.each([
    ["", "/", "main"],
    ["#/", "/", "main"],
    ["#/settings", "/settings", "settings"],
    ["#/search", "/search", "search"],
    ["#/inline-search", "/inline-search", "inline_search"],
    ["#/clipboard", "/clipboard", "clipboard"],
    ["#/fillin", "/fillin", "fillin"],
    ["#/capture", "/capture", "capture"],
    ["#/editor?id=42&monX=0&monY=0&pending=1&crop=1", "/editor", "editor_42"],
    ["#/pin?id=7&path=/tmp/a.png&width=3", "/pin", "pin_7"],
    ["#/toast?action=copied", "/toast", "toast"],
    ["#/voice", "/voice", "voice"],
    ["#/plugin-runner?snippetKey=s1", "/plugin-runner", "plugin_content_only"],
    ["#/plugin-dev", "/plugin-dev", "main"],
  ])("%s is %s in window %s", (hash, path, label) => {
    const location = parseHash(hash);
    expect(location.path).toBe(path);
    expect(windowLabelFor(location)).toBe(label);
  });

  it("reads query parameters after the question mark", () => {
    const { query } = parseHash("#/editor?id=9&monX=-1920&monY=0&mode=gif");
    expect([query.get("id"), query.get("monX"), query.get("mode")]).toEqual(["9", "-1920", "gif"]);
  });

  it("unknown routes have no page and no window", () => {
    expect(findRoute("/nope")).toBeNull();
    expect(windowLabelFor(parseHash("#/nope"))).toBeNull();
    expect(currentWindowLabel(null, "#/nope")).toBe("main");
    // An editor without its id has no label to guess.
    expect(windowLabelFor(parseHash("#/editor"))).toBeNull();
  });

  it("the shell's label wins over the route", () => {
    expect(currentWindowLabel("search_main", "#/search")).toBe("search_main");
    expect(currentWindowLabel(null, "#/settings")).toBe("settings");
  });

  it.each([
    ["toast", true],
    ["search_main", true],
    ["inline_search", true],
    ["pin_3", true],
    ["main", false],
    ["settings", false],
    ["editor_3", false],
    ["capture", false],
  ])("window %s transparent: %s", (label, transparent) => {
    expect(isTransparentWindow(label)).toBe(transparent);
  });
});
