import { describe, expect, it } from "vitest";
import { contentKind, isRunnable } from "./kinds";

describe("which editor a file gets", () => {
  it.each([
    [{ filename: "", env: "plain" }, "plain"],
    [{ filename: "notes.md", env: "markdown" }, "plain"],
    [{ filename: "", env: "rich" }, "rich"],
    [{ filename: "run.py", env: "python" }, "code"],
    [{ filename: "page.html", env: "html" }, "code"],
    [{ filename: "plugin.json", env: "json" }, "manifest"],
    [{ filename: "plugin.meta.json", env: "plain" }, "manifest"],
    [{ filename: "Plugin.json", env: "json" }, "code"],
  ])("%o is edited as %s", (file, kind) => {
    expect(contentKind(file)).toBe(kind);
  });

  it("runs the built-in languages and enabled custom runtimes only", () => {
    const runtimes = [{ id: "ruby", enabled: true }, { id: "lua", enabled: false }, { id: "deno" }];
    expect(["python", "Shell", "ps1", "ruby", "lua", "deno", "html", "plain"].map((env) => isRunnable(env, runtimes))).toEqual([
      true, true, true, true, false, true, false, false,
    ]);
  });
});
