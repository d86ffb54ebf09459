import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, renderHook } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { useWindowList, type WindowListInput } from "./windowList";

const WINDOW = { id: 7, x: 0, y: 0, width: 300, height: 200, z: 1 };

describe("when the overlay asks for the window list", () => {
  let bridge: FakeBridge;
  let dragging: boolean;
  let config: unknown;
  beforeEach(() => {
    vi.useFakeTimers();
    dragging = false;
    config = {};
    bridge = installFakeBridge({ get_windows: () => [WINDOW] });
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    delete window.__TAVREL__;
  });

  const mount = (initial: Partial<WindowListInput> = {}) =>
    renderHook((props: Partial<WindowListInput>) => useWindowList({ active: true, adjusting: false, dragging: () => dragging, captureConfig: () => config, ...props }), {
      initialProps: initial,
    });
  const after = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
  const asked = () => bridge.count("get_windows");

  it("first 800 ms after opening, then every 2 s, every 5 s while a window is adjusted, and not while a drag is under way", async () => {
    const { rerender, result } = mount();
    await after(799);
    expect(asked()).toBe(0);
    await after(1);
    expect(asked()).toBe(1);
    expect(result.current.windows.map((w) => w.id)).toEqual([7]);
    // The poll at 2 s is within 1.5 s of the first request; the one at 4 s is not.
    await after(1200);
    expect(asked()).toBe(1);
    await after(2000);
    expect(asked()).toBe(2);
    dragging = true;
    await after(4000);
    expect(asked()).toBe(2);
    dragging = false;
    rerender({ adjusting: true });
    await after(4999);
    expect(asked()).toBe(2);
    await after(1);
    expect(asked()).toBe(3);
  });

  it("a new monitor image asks again 1.2 s later, a regained focus 800 ms later, never within 1.5 s of the last", async () => {
    mount();
    await after(800);
    expect(asked()).toBe(1);
    await after(400);
    act(() => bridge.fire("capture-background-ready", {}));
    // The poll at 2 s comes 1.2 s after the first request and is held back.
    await after(1199);
    expect(asked()).toBe(1);
    await after(1);
    expect(asked()).toBe(2);
    // Focus at once after that request: its turn, 800 ms later, is within the gap.
    act(() => window.dispatchEvent(new Event("focus")));
    await after(800);
    expect(asked()).toBe(2);
    await after(800);
    expect(asked()).toBe(3);
    await after(1000);
    act(() => window.dispatchEvent(new Event("focus")));
    await after(799);
    expect(asked()).toBe(3);
    await after(1);
    expect(asked()).toBe(4);
  });

  it("a session reset empties the list, and the answer to a request made before it is dropped", async () => {
    let answer!: (list: unknown) => void;
    bridge = installFakeBridge({ get_windows: () => new Promise((r) => (answer = r)) });
    const { result } = mount();
    await after(800);
    expect(asked()).toBe(1);
    act(() => bridge.fire("capture-session-reset", { clearBackground: true }));
    await act(async () => answer([WINDOW]));
    expect(result.current.windows).toEqual([]);
  });

  it("with window detection off in the settings nothing is asked and nothing offered", async () => {
    config = { behavior: { autoDetectWindow: false } };
    const { result } = mount();
    await after(10_000);
    expect(asked()).toBe(0);
    expect(result.current.windows).toEqual([]);
  });

  it("an inactive overlay asks nothing, also after a new image", async () => {
    mount({ active: false });
    act(() => bridge.fire("capture-background-ready", {}));
    await after(10_000);
    expect(asked()).toBe(0);
  });
});
