import { createRef, useRef, useState, type ReactElement } from "react";
import { afterEach, describe, expect, it, vi, type Mock } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import type * as Ui from "./ui";

afterEach(cleanup);

/** The shared controls as a window has them before its primitives chunk is in. */
async function freshUi(): Promise<typeof Ui> {
  vi.resetModules();
  return import("./ui");
}

describe("the shared controls asked for before their primitives are in", () => {
  // Each window here loads the primitives afresh, which beside the other
  // suites can take longer than the second a find waits by default.
  const waited = { timeout: 10_000 };
  it("open what was asked for once they arrive: a menu by its button, a popover by its control, a dialog at once", async () => {
    const ui = await freshUi();
    const chosen = vi.fn();
    function Window() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <ui.MenuButton label="Developer tools" entries={[{ label: "Plug-in developer page", onSelect: chosen }]} />
          <ui.Popover open={open} onOpenChange={setOpen} label="Sync history" trigger={<button type="button">History</button>}>
            <p>No sync yet.</p>
          </ui.Popover>
        </>
      );
    }
    render(<Window />);
    const tools = screen.getByRole("button", { name: "Developer tools" });
    fireEvent.keyDown(tools, { key: "Enter" });
    const entry = await screen.findByRole("menuitem", { name: "Plug-in developer page" }, waited);
    await act(async () => {
      fireEvent.keyDown(entry, { key: "Enter" });
    });
    expect(chosen).toHaveBeenCalledTimes(1);

    cleanup();
    const later = await freshUi();
    function Later() {
      const [open, setOpen] = useState(false);
      return (
        <later.Popover open={open} onOpenChange={setOpen} label="Sync history" trigger={<button type="button">History</button>}>
          <p>No sync yet.</p>
        </later.Popover>
      );
    }
    render(<Later />);
    await act(async () => screen.getByRole("button", { name: "History" }).click());
    expect((await screen.findByRole("dialog", { name: "Sync history" }, waited)).textContent).toBe("No sync yet.");
    expect(screen.getByRole("button", { name: "History" }).getAttribute("aria-expanded")).toBe("true");

    cleanup();
    const third = await freshUi();
    render(
      <third.Modal title="Share “Mail”" onClose={() => {}}>
        <button type="button">Copy link</button>
      </third.Modal>,
    );
    const dialog = await screen.findByRole("dialog", { name: "Share “Mail”" }, waited);
    await vi.waitFor(() => expect(document.activeElement).toBe(within(dialog).getByRole("button", { name: "Copy link" })), waited);

    // A right click as the window opens: the menu opens once they are in.
    cleanup();
    const fourth = await freshUi();
    const handle = createRef<Ui.ContextMenuHandle>();
    const removed = vi.fn();
    render(<fourth.ContextMenu handle={handle} entries={[{ label: "Delete", onSelect: removed }]} />);
    act(() => handle.current!.openAt(20, 30));
    const menu = await screen.findByRole("menu", {}, waited);
    await act(async () => {
      fireEvent.keyDown(within(menu).getByRole("menuitem", { name: "Delete" }), { key: "Enter" });
    });
    expect(removed).toHaveBeenCalledTimes(1);
  });
});

describe("a control pressed while its primitives come in", () => {
  // They come in a moment after the first paint, which is when a person
  // reaches for the first control; drawn with them, a control is a new
  // element, and a press begun on the plain one lost its release and its
  // click: a menu clicked then never opened.
  const waited = { timeout: 5_000 };
  const cases: [string, (ui: typeof Ui, pressed: () => void) => ReactElement, string, (pressed: Mock) => Promise<void>][] = [
    [
      "a menu's button opens its menu",
      (ui) => <ui.MenuButton label="Developer tools" entries={[{ label: "Plug-in developer page", onSelect: () => {} }]} />,
      "Developer tools",
      async () => void (await screen.findByRole("menuitem", { name: "Plug-in developer page" }, waited)),
    ],
    [
      "a button with a tooltip does what it does",
      (ui, pressed) => (
        <ui.Tip text="New snippet">
          <button type="button" onClick={pressed}>
            New
          </button>
        </ui.Tip>
      ),
      "New",
      async (pressed) => expect(pressed).toHaveBeenCalledTimes(1),
    ],
  ];
  // The window asks for them 300 ms after its first paint; pressed as they
  // come in, or as they came but before they were drawn.
  // jsdom has no PointerEvent: a mouse event of the pointer's type, with
  // the button the menu's trigger looks at.
  const pointer = (type: string, buttons: number) => new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, buttons });
  const orders = [
    ["before they come", 400],
    ["as they are drawn", 300],
  ] as const;
  it.each(cases.flatMap(([what, ...c]) => orders.map(([when, ms]) => [what, when, ...c, ms] as const)))(
    "%s, pressed %s",
    async (_what, _when, draw, name, clicked, ms) => {
      const ui = await freshUi();
      vi.useFakeTimers({ toFake: ["setTimeout"] });
      const pressed = vi.fn();
      render(<>{draw(ui, pressed)}</>);
      await ui.loadPrimitives();
      const plain = screen.getByRole("button", { name });
      let target = plain;
      const press = () => {
        target = screen.getByRole("button", { name });
        fireEvent(target, pointer("pointerdown", 1));
        fireEvent.mouseDown(target, { button: 0, buttons: 1 });
      };
      if (ms === 400) press();
      // Asked for; pressed then, or right after their answer was taken,
      // before anything else runs.
      vi.advanceTimersByTime(300);
      if (ms === 300) void ui.loadPrimitives().then(press);
      await Promise.resolve();
      await Promise.resolve();
      vi.useRealTimers();
      await act(async () => new Promise((done) => setTimeout(done, 100)));
      // The release goes to what is under the hand; the engine makes no
      // click of it when the pressed element has left the page.
      const under = screen.getByRole("button", { name });
      fireEvent(under, pointer("pointerup", 0));
      fireEvent.mouseUp(under, { button: 0 });
      if (target.isConnected) fireEvent.click(target, { button: 0 });
      await clicked(pressed);
      // And they are drawn once the hand has let go.
      await vi.waitFor(() => expect(screen.getByRole("button", { name })).not.toBe(plain), waited);
    },
  );
});

describe("a modal dialog", () => {
  function Opener({ alert = false, closable = true, onClose = () => {} }: { alert?: boolean; closable?: boolean; onClose?: () => void }) {
    const [open, setOpen] = useState(false);
    const keep = useRef<HTMLButtonElement>(null);
    return (
      <>
        <input aria-label="Before" />
        <button type="button" onClick={() => setOpen(true)}>
          Clear history
        </button>
        {open && (
          <Modal
            title="Delete every entry?"
            alert={alert}
            closable={closable}
            initialFocus={keep}
            onClose={() => {
              onClose();
              setOpen(false);
            }}
          >
            <button type="button">Delete</button>
            <button type="button" ref={keep} onClick={() => setOpen(false)}>
              Cancel
            </button>
          </Modal>
        )}
      </>
    );
  }
  let Modal: typeof Ui.Modal;

  it.each([
    ["an ordinary dialog", false, "dialog"],
    ["a question", true, "alertdialog"],
  ])("%s starts on the control it names, keeps Tab inside, closes on Escape and gives the keyboard back to its opener", async (_kind, alert, role) => {
    ({ Modal } = await import("./ui"));
    render(<Opener alert={alert} />);
    const opener = screen.getByRole("button", { name: "Clear history" });
    opener.focus();
    await act(async () => opener.click());
    const dialog = await screen.findByRole(role, { name: "Delete every entry?" });
    expect(document.activeElement).toBe(within(dialog).getByRole("button", { name: "Cancel" }));
    // The rest of the window is out of reach meanwhile.
    expect(screen.queryByRole("textbox", { name: "Before" })).toBeNull();
    await act(async () => {
      fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    });
    expect(screen.queryByRole(role)).toBeNull();
    await vi.waitFor(() => expect(document.activeElement).toBe(opener));
    expect(screen.getByRole("textbox", { name: "Before" })).toBeTruthy();
  });

  it("refuses Escape while it may not close, and a question ignores a press outside it", async () => {
    ({ Modal } = await import("./ui"));
    const closed = vi.fn();
    render(<Opener closable={false} onClose={closed} />);
    await act(async () => screen.getByRole("button", { name: "Clear history" }).click());
    await screen.findByRole("dialog");
    await act(async () => {
      fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    });
    expect(closed).not.toHaveBeenCalled();
    expect(screen.getByRole("dialog")).toBeTruthy();

    cleanup();
    render(<Opener alert onClose={closed} />);
    await act(async () => screen.getByRole("button", { name: "Clear history" }).click());
    await screen.findByRole("alertdialog");
    await act(async () => {
      fireEvent.pointerDown(document.body);
    });
    expect(closed).not.toHaveBeenCalled();
    expect(screen.getByRole("alertdialog")).toBeTruthy();
  });
});

describe("a control focused by Tab as its primitives come in", () => {
  // Drawn with them, the control is a new element: the keyboard fell to
  // the page, and the next Enter or Space did nothing.
  const waited = { timeout: 5_000 };
  const tipped = (ui: typeof Ui, label: string, tip: string) => (
    <ui.Tip key={tip} text={tip}>
      <button type="button">{label}</button>
    </ui.Tip>
  );
  const cases: [string, (ui: typeof Ui) => ReactElement, string][] = [
    [
      "a menu's button",
      (ui) => <ui.MenuButton label="Developer tools" entries={[{ label: "Plug-in developer page", onSelect: () => {} }]} />,
      "Developer tools",
    ],
    ["a button with a tooltip", (ui) => tipped(ui, "New", "New snippet"), "New"],
    ["the second of two buttons alike", (ui) => <>{[tipped(ui, "Delete", "Delete this one"), tipped(ui, "Delete", "Delete that one")]}</>, "Delete"],
  ];
  it.each(cases)("%s keeps the keyboard", async (_what, draw, name) => {
    const ui = await freshUi();
    render(<>{draw(ui)}</>);
    const plain = screen.getAllByRole("button", { name }).at(-1)!;
    plain.focus();
    expect(document.activeElement).toBe(plain);
    await act(async () => {
      await ui.loadPrimitives();
      await new Promise((done) => setTimeout(done, 350));
    });
    await vi.waitFor(() => expect(screen.getAllByRole("button", { name }).at(-1)).not.toBe(plain), waited);
    expect(document.activeElement).toBe(screen.getAllByRole("button", { name }).at(-1));
  });
});
