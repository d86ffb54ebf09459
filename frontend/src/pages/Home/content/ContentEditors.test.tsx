import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen, within } from "@testing-library/react";
import { settle } from "../../../test/homeHarness";
import { watchPages } from "../../../test/pageHarness";
import { homeLibrary, type HomeLibrary } from "../homeTestLibrary";
import { eventually as until, openFile } from "./testEditor";

const rejections = watchPages();
beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

/** One snippet with one file of this kind, opened; `stored` reads that file from the store. */
async function open(lib: HomeLibrary, file: Record<string, unknown>, extra = {}) {
  const bridge = await openFile(lib, file, extra);
  return { bridge, stored: () => [...lib.files.values()][0]! };
}

const editable = () => screen.getByRole("textbox", { name: "Content" });

describe("rich-text content", () => {
  it("shows stored HTML without anything that could run, and saves the edit cleaned", async () => {
    const lib = homeLibrary();
    const { stored } = await open(lib, { env: "rich", content: '<p>Hi <b>you</b></p><img src="x" onerror="window.ran=1"><script>window.ran=2</script>' });
    const area = editable();
    expect(area.getAttribute("contenteditable")).toBe("true");
    expect(area.innerHTML).toBe("<p>Hi <b>you</b></p><img>");
    expect(document.querySelector("[onerror], script")).toBeNull();

    await act(async () => {
      area.innerHTML = '<p>Bye <i onclick="x()">now</i></p>';
      fireEvent.input(area);
      fireEvent.blur(area);
    });
    await until(() => expect(stored().content).toBe("<p>Bye <i>now</i></p>"));
    expect(rejections).toEqual([]);
  });

  it("takes a paste as cleaned markup, and plain text as text", async () => {
    const lib = homeLibrary();
    const { stored } = await open(lib, { env: "rich", content: "" });
    const area = editable();
    const paste = (data: Record<string, string>) =>
      act(async () => {
        fireEvent.paste(area, { clipboardData: { getData: (type: string) => data[type] ?? "" } });
      });
    await paste({ "text/html": '<b>bold</b><img src=x onerror="window.ran=1">', "text/plain": "bold" });
    await paste({ "text/plain": "<i>not markup</i>" });
    expect(area.innerHTML).toBe("<b>bold</b><img>&lt;i&gt;not markup&lt;/i&gt;");
    expect((window as unknown as { ran?: number }).ran).toBeUndefined();
    await act(async () => fireEvent.blur(area));
    await until(() => expect(stored().content).toBe("<b>bold</b><img>&lt;i&gt;not markup&lt;/i&gt;"));
  });

  it("inserts fill-in tokens as text and shows the HTML source on request", async () => {
    const lib = homeLibrary();
    const { stored } = await open(lib, { env: "rich", content: "<p>a</p>" });
    await act(async () => {
      fireEvent.change(screen.getByRole("combobox", { name: "Insert…" }), { target: { value: "cursor" } });
    });
    expect(editable().innerHTML).toBe("<p>a</p>%c%");
    await act(async () => screen.getByRole("button", { name: "HTML source" }).click());
    const source = editable() as HTMLTextAreaElement;
    expect(source.tagName).toBe("TEXTAREA");
    expect(source.value).toBe("<p>a</p>%c%");
    await act(async () => fireEvent.blur(source));
    await until(() => expect(stored().content).toBe("<p>a</p>%c%"));
  });

  it("adds only links to web, mail and phone addresses", async () => {
    const lib = homeLibrary();
    await open(lib, { env: "rich", content: "" });
    await act(async () => screen.getByRole("button", { name: "Link" }).click());
    const address = screen.getByRole("textbox", { name: /Link address/ });
    const add = screen.getByRole("button", { name: "Add link" });
    await act(async () => fireEvent.change(address, { target: { value: "javascript:alert(1)" } }));
    expect(add).toHaveProperty("disabled", true);
    await act(async () => fireEvent.change(address, { target: { value: "https://example.org" } }));
    await act(async () => add.click());
    expect(editable().innerHTML).toBe('<a href="https://example.org" rel="noopener noreferrer">https://example.org</a>');
  });
});

describe("pictures in rich text", () => {
  const hosts = {
    imageHosts: [
      { id: "a", type: "github", enabled: true },
      { id: "b", type: "s3", enabled: true },
      { id: "c", type: "imgur", enabled: false },
    ],
    defaultImageHostId: "b",
  };
  const notice = () => document.querySelector("[data-notice]")?.textContent ?? "";

  it("go to the default image host and are shown by their address", async () => {
    const lib = homeLibrary();
    const { bridge, stored } = await open(lib, { env: "rich", content: "<p>a</p>" }, {
      get_config: () => hosts,
      show_open_image_dialog: () => "/home/me/cat.png",
      "plugin:image-host|upload_image": () => ({ url: "https://img.example.org/cat.png", key: "k", provider: "s3", width: 1, height: 1, mime: "image/png" }),
    });
    await until(() => expect(bridge.count("get_config")).toBeGreaterThan(0));
    await act(async () => screen.getByRole("button", { name: "Picture" }).click());
    await until(() => expect(editable().innerHTML).toBe('<p>a</p><img src="https://img.example.org/cat.png" alt="">'));
    expect(bridge.calls.find((c) => c.cmd === "plugin:image-host|upload_image")?.args).toEqual({ filePath: "/home/me/cat.png", host: hosts.imageHosts[1] });
    await act(async () => fireEvent.blur(editable()));
    await until(() => expect(stored().content).toBe('<p>a</p><img src="https://img.example.org/cat.png" alt="">'));
  });

  it.each<[string, Record<string, unknown>, Record<string, () => unknown>, RegExp]>([
    ["without an image host, say so and open no dialog", {}, {}, /Set up an image host/],
    ["with the dialog cancelled, change nothing", hosts, { show_open_image_dialog: () => null }, /^$/],
    ["with the upload not bound, say it is not available", hosts, { show_open_image_dialog: () => "/p.png" }, /^Uploading pictures is not available/],
    ["with an upload that answers no web address, say so", hosts, { show_open_image_dialog: () => "/p.png", "plugin:image-host|upload_image": () => ({ url: "file:///p.png" }) }, /no web address/],
  ])("%s", async (_name, config, handlers, message) => {
    const lib = homeLibrary();
    const { bridge } = await open(lib, { env: "rich", content: "<p>a</p>" }, { get_config: () => config, ...handlers });
    await until(() => expect(bridge.count("get_config")).toBeGreaterThan(0));
    await act(async () => screen.getByRole("button", { name: "Picture" }).click());
    await until(() => expect(notice()).toMatch(message));
    expect(editable().innerHTML).toBe("<p>a</p>");
    if (Object.keys(config).length === 0) expect(bridge.count("show_open_image_dialog")).toBe(0);
    expect(rejections).toEqual([]);
  });
});

describe("saving a picture of rich text", () => {
  it.each([
    [true, "Picture saved."],
    [false, ""],
  ])("downloads the clicked picture under its own name (saved: %s)", async (saved, message) => {
    const lib = homeLibrary();
    const { bridge } = await open(lib, { env: "rich", content: '<p>a</p><img src="https://img.example.org/a/My%20cat.png?x=1">' }, { download_image: () => saved });
    const save = screen.getByRole("button", { name: "Save picture" });
    expect(save).toHaveProperty("disabled", true);
    await act(async () => fireEvent.click(editable().querySelector("img")!));
    await act(async () => save.click());
    await until(() => expect(bridge.count("download_image")).toBe(1));
    expect(bridge.calls.find((c) => c.cmd === "download_image")!.args).toEqual({ url: "https://img.example.org/a/My%20cat.png?x=1", defaultName: "My cat" });
    await until(() => expect(document.querySelector("[data-notice] span")?.textContent ?? "").toBe(message));
  });
});

describe("code content", () => {
  it("numbers the lines, indents with Tab, keeps the indentation on Enter and saves", async () => {
    localStorage.setItem("tavrel-editor-config", JSON.stringify({ tabSize: 4 }));
    const lib = homeLibrary();
    const { stored } = await open(lib, { env: "python", content: "def f():\nreturn 1" });
    const area = editable() as HTMLTextAreaElement;
    expect(document.querySelector(".tvl-code-gutter")?.textContent).toBe("1\n2");
    area.setSelectionRange(9, 9);
    await act(async () => fireEvent.keyDown(area, { key: "Tab" }));
    expect(area.value).toBe("def f():\n    return 1");
    area.setSelectionRange(area.value.length, area.value.length);
    await act(async () => fireEvent.keyDown(area, { key: "Enter" }));
    expect(area.value).toBe("def f():\n    return 1\n    ");
    expect(document.querySelector(".tvl-code-gutter")?.textContent).toBe("1\n2\n3");
    await act(async () => fireEvent.blur(area));
    await until(() => expect(stored().content).toBe("def f():\n    return 1\n    "));
  });

  it("lets Tab leave the editor after Escape", async () => {
    const lib = homeLibrary();
    await open(lib, { env: "javascript", content: "x" });
    const area = editable() as HTMLTextAreaElement;
    await act(async () => fireEvent.keyDown(area, { key: "Escape" }));
    const tab = new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true });
    await act(async () => void area.dispatchEvent(tab));
    expect(tab.defaultPrevented).toBe(false);
    expect(area.value).toBe("x");
  });
});

describe("versions", () => {
  it("compares a saved version with the content being edited", async () => {
    const lib = homeLibrary();
    const version = { key: "v1", fileKey: "", content: "one\ntwo\nthree", source: "manual", createdAt: "2026-01-02T03:04:05Z" };
    await open(lib, { env: "plain", content: "one\n2\nthree\nfour" }, { list_file_versions: () => [version] });
    await act(async () => screen.getByRole("button", { name: "Versions" }).click());
    await act(async () => (await screen.findByRole("button", { name: "Compare" })).click());
    const diff = await screen.findByRole("figure");
    expect(within(diff).getByText(/2 lines added, 1 removed/)).toBeTruthy();
    const kinds = [...diff.querySelectorAll("[data-diff]")].map((l) => `${l.getAttribute("data-diff")}:${l.textContent?.replace(/^[\d\s]*[-+ ]/, "")}`);
    expect(kinds).toEqual(["same:one", "removed:two", "added:2", "same:three", "added:four"]);

    // A line changed in one word shows that word marked on both sides.
    await act(async () => fireEvent.change(editable(), { target: { value: "one\ntwo\nthree and more" } }));
    const marked = screen.getByRole("figure");
    expect([...marked.querySelectorAll("ins")].map((w) => w.textContent)).toEqual([" and more"]);
    expect(marked.querySelector("del")).toBeNull();

    // What is typed shows in the comparison at once.
    await act(async () => fireEvent.change(editable(), { target: { value: "one\ntwo\nthree" } }));
    expect(within(screen.getByRole("figure")).getByText(/no differences/)).toBeTruthy();
    await settle();
  });
});

describe("the keyboard path through a plain snippet", () => {
  it("goes name, file, add file, abbreviation, and eight stops on the content", async () => {
    const lib = homeLibrary();
    await open(lib, { env: "plain", content: "" });
    const stops = [...document.querySelectorAll<HTMLElement>("input, select, textarea, button, [contenteditable=true]")].filter(
      (e) => !(e as HTMLButtonElement).disabled && e.tabIndex >= 0,
    );
    const at = (element: HTMLElement) => stops.indexOf(element);
    const name = at(screen.getByRole("textbox", { name: "Snippet name" }));
    expect(at(screen.getByRole("textbox", { name: "Abbreviation" })) - name).toBe(3);
    expect(at(editable()) - at(screen.getByRole("textbox", { name: "Abbreviation" }))).toBe(8);
  });
});

