import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, screen, within } from "@testing-library/react";
import { watchPages } from "../../../test/pageHarness";
import { homeLibrary } from "../homeTestLibrary";
import { appNames, forgetAppIcons } from "./AppPicker";
import { codeView, eventually as until, openFile, selectCode, typeCode } from "./testEditor";

const rejections = watchPages();
beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});


const press = (name: string | RegExp) => act(async () => screen.getByRole("button", { name }).click());

/** A canvas that draws nothing but hands out a fixed PNG, as jsdom has none. */
function fakeCanvas() {
  const context = { font: "", fillStyle: "", textBaseline: "", measureText: (s: string) => ({ width: s.length * 8 }), fillRect() {}, fillText() {} };
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => context as unknown as CanvasRenderingContext2D);
  vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockImplementation(() => "data:image/png;base64,UE5H");
}

describe("code files against a back end that binds none of the code commands", () => {
  it("show each action's not-available state and leave no rejection", async () => {
    fakeCanvas();
    const lib = homeLibrary();
    await openFile(lib, { env: "python", content: "print(1)" });
    for (const [button, region, command] of [
      ["Run", "Output of the saved file", "run_file"],
      ["Try out", "Output of the code in the editor", "plugin:code|run_code"],
      ["Save as image", "Code image", "save_code_image"],
    ] as const) {
      await press(button);
      const result = await screen.findByRole("region", { name: region });
      await until(() => expect(within(result).getByRole("note").getAttribute("data-command")).toBe(command));
      await press("Close");
    }
    expect(rejections).toEqual([]);
  });
});

describe("running code", () => {
  it("saves what was typed, then runs the stored file and shows its output", async () => {
    const lib = homeLibrary();
    let ranWith: unknown = null;
    await openFile(lib, { env: "python", content: "print(1)" }, {
      run_file: ({ fileKey }) => {
        ranWith = lib.files.get(fileKey as string)!.content;
        return "2\n";
      },
    });
    await typeCode(codeView(), "print(2)");
    await press("Run");
    const output = await screen.findByRole("region", { name: "Output of the saved file" });
    await until(() => expect(output.textContent).toContain("2"));
    expect(ranWith).toBe("print(2)");
  });

  const busyClipboard = (): string => {
    throw "clipboard is busy";
  };
  it.each<[string, () => string, [number, number], Record<string, string>]>([
    ["the clipboard's text and the selection", () => "copied", [6, 11], { clipboard: "copied", selection: "hello" }],
    ["nothing for an empty clipboard and no selection", () => "", [3, 3], {}],
    ["the selection when the clipboard cannot be read", busyClipboard, [0, 5], { selection: "print" }],
  ])("offers the run %s", async (_, readClipboard, [from, to], offered) => {
    const lib = homeLibrary();
    const bridge = await openFile(lib, { env: "python", content: "print(hello)" }, {
      run_file: () => "ok",
      "plugin:clipboard-x|read_text": readClipboard,
    });
    const view = codeView();
    view.focus();
    await selectCode(view, from, to);
    await press("Run");
    await screen.findByRole("region", { name: "Output of the saved file" });
    const key = [...lib.files.keys()][0];
    expect(bridge.calls.find((c) => c.cmd === "run_file")?.args).toEqual({ fileKey: key, ...offered });
    expect(rejections).toEqual([]);
  });

  it("tries the editor's code with the custom runtimes of the settings", async () => {
    const lib = homeLibrary();
    const runtimes = [{ id: "ruby", name: "Ruby", executable: "ruby", enabled: true }];
    const bridge = await openFile(lib, { env: "ruby", content: "puts 1" }, {
      get_config: () => ({ customRuntimes: runtimes }),
      "plugin:code|run_code": () => "1",
    });
    await until(() => expect(screen.getByRole("button", { name: "Try out" })).toHaveProperty("disabled", false));
    await press("Try out");
    await screen.findByRole("region", { name: "Output of the code in the editor" });
    expect(bridge.calls.find((c) => c.cmd === "plugin:code|run_code")?.args).toEqual({ env: "ruby", content: "puts 1", customRuntimes: runtimes });
  });

  it("shows a refusal as the runner's text and offers no run for languages it does not run", async () => {
    const lib = homeLibrary();
    const refusal = "Code snippet not run: its code has not been saved on this computer.";
    await openFile(lib, { env: "shell", content: "echo hi" }, {
      run_file: () => {
        throw refusal;
      },
    });
    await press("Run");
    await until(() => expect(screen.getByRole("alert").textContent).toBe(refusal));
    expect(rejections).toEqual([]);
  });

  it.each(["html", "css", "lua"])("a %s file can be pictured but not run", async (env) => {
    const lib = homeLibrary();
    await openFile(lib, { env, content: "x" });
    expect(screen.getByRole("button", { name: "Run" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Try out" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Save as image" })).toHaveProperty("disabled", false);
  });

  it("saves the code as a PNG through the code-image command and says where", async () => {
    fakeCanvas();
    const lib = homeLibrary();
    const bridge = await openFile(lib, { env: "javascript", content: "let a = 1;\nlet bb = 2;" }, {
      save_code_image: ({ width, height }) => ({ path: "/tmp/tavrel/code_image_1.png", width, height }),
    });
    await press("Save as image");
    await until(() => expect(screen.getByRole("region", { name: "Code image" }).textContent).toContain("/tmp/tavrel/code_image_1.png"));
    const args = bridge.calls.find((c) => c.cmd === "save_code_image")!.args;
    expect(args.base64).toBe("UE5H");
    // The widest line (11 characters of 8 px) and two lines, with the padding around them.
    expect(args.width).toBeGreaterThan(88);
    expect(args.height).toBeGreaterThan(2 * 14);
  });
});

describe("copying a snippet's files", () => {
  it.each([
    [null, "The snippet's files are on the clipboard."],
    ["ERR_SNIPPET_COPY_FILES_MISSING_FILENAME", "Every file needs a file name before the files can be copied."],
    ["Snippet not found", "Snippet not found"],
  ])("answer %s shows %s", async (refusal, message) => {
    const lib = homeLibrary();
    const bridge = await openFile(lib, { env: "plain", content: "x" }, {
      copy_snippet_files_to_clipboard: () => {
        if (refusal) throw refusal;
      },
    });
    await press("Copy files");
    await until(() => expect(document.querySelector("[data-notice]")?.textContent).toContain(message));
    expect(bridge.calls.find((c) => c.cmd === "copy_snippet_files_to_clipboard")?.args).toEqual({ snippetKey: [...lib.snippets.keys()][0] });
  });
});

describe("choosing applications", () => {
  const scoped = { env: "plain", content: "x", expandIn: { type: "@", value: ["Terminal"] } };

  it("offers the applications with a window when the installed list is not bound, and saves the choice", async () => {
    const lib = homeLibrary();
    await openFile(lib, scoped, { list_running_window_apps: () => ["gedit", "Firefox", "gedit"] });
    await press("Choose applications…");
    const box = await screen.findByRole("group", { name: "Applications" });
    expect(within(box).getAllByRole("checkbox").map((c) => c.parentElement!.textContent)).toEqual(["Terminal", "Firefox", "gedit"]);
    await act(async () => within(box).getByRole("checkbox", { name: "Firefox" }).click());
    await until(() => expect([...lib.files.values()][0]!.expandIn).toEqual({ type: "@", value: ["Terminal", "Firefox"] }));
  });

  it("shows the not-available state when neither list is bound", async () => {
    const lib = homeLibrary();
    await openFile(lib, scoped);
    await press("Choose applications…");
    await until(() => expect(screen.getByRole("note").getAttribute("data-command")).toBe("list_running_window_apps"));
    expect(rejections).toEqual([]);
  });

  it("shows each installed application's icon where it has one, and the name alone where not", async () => {
    forgetAppIcons();
    const lib = homeLibrary();
    const bridge = await openFile(lib, scoped, {
      "plugin:applications|get_app_list": () => [
        { name: "Firefox", path: "/apps/firefox.desktop" },
        { name: "gedit", path: "/apps/gedit.desktop" },
        { name: "Notes", path: "/apps/notes.desktop" },
      ],
      "plugin:applications|get_app_icon": ({ path }) =>
        path === "/apps/firefox.desktop" ? { image_data: "data:image/png;base64,RkY=" } : path === "/apps/notes.desktop" ? { image_data: "javascript:alert(1)" } : null,
    });
    await press("Choose applications…");
    const box = await screen.findByRole("group", { name: "Applications" });
    const row = (name: string) => within(box).getByRole("checkbox", { name }).parentElement!;
    await until(() => expect(row("Firefox").querySelector("img")?.getAttribute("src")).toBe("data:image/png;base64,RkY="));
    // Only a picture is shown as one; no icon for the rest, and none is asked for a name without a path.
    expect(row("gedit").querySelector("img")).toBeNull();
    expect(row("Notes").querySelector("img")).toBeNull();
    expect(row("Terminal").querySelector("img")).toBeNull();
    expect(bridge.calls.filter((c) => c.cmd === "plugin:applications|get_app_icon").map((c) => c.args.path).sort()).toEqual([
      "/apps/firefox.desktop",
      "/apps/gedit.desktop",
      "/apps/notes.desktop",
    ]);
  });

  it("lists the applications without icons when the icon command is not bound", async () => {
    forgetAppIcons();
    const lib = homeLibrary();
    await openFile(lib, scoped, { "plugin:applications|get_app_list": () => [{ name: "Firefox", path: "/apps/firefox.desktop" }] });
    await press("Choose applications…");
    const box = await screen.findByRole("group", { name: "Applications" });
    await until(() => expect(within(box).getByRole("checkbox", { name: "Firefox" })).toBeTruthy());
    expect(box.querySelector("img")).toBeNull();
    expect(rejections).toEqual([]);
  });

  it("takes names from either list's form", () => {
    expect(appNames([{ name: "Zed", path: "/usr/share/applications/zed.desktop" }, " vim ", { path: "x" }, 3, "Zed"])).toEqual(["vim", "Zed"]);
  });
});
