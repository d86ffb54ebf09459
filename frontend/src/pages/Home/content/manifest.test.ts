import { describe, expect, it } from "vitest";
import { commandLines, manifestError, parseManifest, withCommandLines, withNested } from "./manifest";

const base = { main: "index.html" };

describe("plug-in manifest checks", () => {
  it.each([
    ["a minimal manifest", base, null],
    ["an array", [], "JSON payload must be an object"],
    ["a main of spaces", { main: "  " }, "main must be a non-empty string"],
    ["no main", { title: "x" }, "main must be a non-empty string"],
    ["an empty main", { main: "" }, "main must be a non-empty string"],
    ["a numeric title", { ...base, title: 3 }, "title must be a string"],
    ["an empty logo passes", { ...base, logo: "" }, null],
    ["a text order", { ...base, order: "1" }, "order must be a number"],
    ["features not a list", { ...base, features: {} }, "features must be an array"],
    ["a feature without code", { ...base, features: [{ cmds: [] }] }, "features[0].code must be a non-empty string"],
    ["a numeric explain", { ...base, features: [{ code: "a", explain: 1, cmds: [] }] }, "features[0].explain must be a string when provided"],
    ["no cmds", { ...base, features: [{ code: "a" }] }, "features[0].cmds must be present"],
    ["a regex without match", { ...base, features: [{ code: "a", cmds: [{ type: "regex", label: "L" }] }] }, "features[0].cmds[0] regex entries must include a non-empty match pattern"],
    ["a regex without label", { ...base, features: [{ code: "a", cmds: ["x", { type: "regex", match: "m" }] }] }, "features[0].cmds[1] regex entries must include a non-empty label"],
    ["an unknown command type", { ...base, features: [{ code: "a", cmds: [{ type: "voice" }] }] }, "features[0].cmds[0] contains unsupported command type voice"],
    ["a command object without type", { ...base, features: [{ code: "a", cmds: [{}] }] }, "features[0].cmds[0] object entries must include a string type field"],
    ["a number as command", { ...base, features: [{ code: "a", cmds: [1] }] }, "features[0].cmds[0] entries must be strings or objects"],
    ["known command types", { ...base, features: [{ code: "a", cmds: [{ type: "img" }, { type: "files" }, { type: "over" }, { type: "window" }] }] }, null],
    ["a text flag", { ...base, pluginSetting: { single: "yes" } }, "pluginSetting.single must be a boolean"],
    ["a text size", { ...base, pluginSetting: { height: "400" } }, "pluginSetting.height must be a number"],
    ["an empty permission", { ...base, pluginSetting: { permissions: ["core:window:allow-set-size", ""] } }, "pluginSetting.permissions must contain only non-empty strings"],
    ["a backend without entry", { ...base, backend: { runtime: "node" } }, "entry must be a non-empty string"],
    ["a backend with an empty cwd", { ...base, backend: { runtime: "node", entry: "s.js", cwd: "" } }, "backend.cwd must be a non-empty string when provided"],
    ["bad backend args", { ...base, backend: { runtime: "node", entry: "s.js", args: "x" } }, "backend.args must be an array"],
    ["the first bad locale in byte order", { ...base, i18n: { zh_CN: { title: 1 }, en: "x" } }, "i18n.en must be an object"],
    ["locale texts not strings", { ...base, i18n: { en: { title: 1 } } }, "i18n.en values must all be strings"],
    ["unknown keys are not examined", { ...base, extra: { anything: [1] } }, null],
  ])("%s", (_name, value, error) => {
    expect(manifestError(value)).toBe(error);
  });

  it("reads a file's text, telling unreadable text from a broken manifest", () => {
    const broken = parseManifest("{");
    expect(broken.kind).toBe("unreadable");
    expect(broken.error?.startsWith("invalid JSON: ")).toBe(true);
    expect(parseManifest("[1]")).toEqual({ kind: "unreadable", error: "JSON payload must be an object" });
    expect(parseManifest('{"title":"t"}')).toEqual({ kind: "ok", manifest: { title: "t" }, error: "main must be a non-empty string" });
  });
});

describe("manifest form changes", () => {
  it("drops a nested object once its last key is cleared, and keeps the others", () => {
    const m = { main: "i.html", pluginSetting: { height: 400 }, keep: true };
    expect(withNested(m, "pluginSetting", "width", 300)).toEqual({ main: "i.html", pluginSetting: { height: 400, width: 300 }, keep: true });
    expect(withNested(m, "pluginSetting", "height", undefined)).toEqual({ main: "i.html", keep: true });
  });

  it("edits the text commands of a feature and keeps its object commands", () => {
    const cmds = ["a", { type: "img" }, "b"];
    expect(commandLines(cmds)).toBe("a\nb");
    expect(withCommandLines(cmds, " c \n\nd")).toEqual(["c", "d", { type: "img" }]);
  });
});
