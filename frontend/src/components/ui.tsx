// The window's shared controls on the accessible primitives: a tooltip that
// names a control and its shortcut, a menu behind a button, a context menu,
// a popover, a modal dialog and tabs. Each keeps
// the visible label it is given, which is what people and the tests read.
// The primitives load in a chunk of their own a moment after the page has
// painted (loaded during the first render, they took the time of the list's
// first rows): until then the control is drawn the same, without its
// tooltip, and a menu asked for by its button opens as soon as they are in.
// They are put in between presses: a control pressed as they came in was
// replaced under the hand, and its click went nowhere.
import { cloneElement, useEffect, useImperativeHandle, useRef, useState, type ReactElement } from "react";
import { flushSync } from "react-dom";
import type { ContextMenuHandle, ContextMenuProps, MenuProps, ModalProps, PopoverProps, TabsProps, TipProps } from "./primitives";

export type { ContextMenuHandle, MenuEntry } from "./primitives";

type Primitives = typeof import("./primitives");
let loaded: Primitives | null = null;
let loading: Promise<Primitives> | null = null;
/** Brings the primitives in; the window asks for them a moment after its first paint. */
export const loadPrimitives = (): Promise<Primitives> =>
  (loading ??= import("./primitives").then((m) => {
    loaded = m;
    return m;
  }));

// Whether a pointer button is down over the page, and what waits for its
// release. Drawn with the primitives, a control is a new element: one that
// took the press of a click would lose its release, and the click with it.
let pressHeld = false;
let afterPress: (() => void)[] = [];
function watchPresses(): void {
  if (typeof document === "undefined") return;
  const released = () => {
    if (!pressHeld) return;
    pressHeld = false;
    const waiting = afterPress;
    afterPress = [];
    // After the click this release makes, which comes in the same task.
    setTimeout(() => waiting.forEach((then) => then()), 0);
  };
  document.addEventListener("pointerdown", () => (pressHeld = true), true);
  document.addEventListener("pointerup", released, true);
  document.addEventListener("pointercancel", released, true);
  // A release the page never saw: the hand moves with no button down.
  document.addEventListener("pointermove", (e) => e.buttons === 0 && released(), true);
  window.addEventListener("blur", released);
}
watchPresses();

/** Runs `then` now, or once a press on the page has been let go. */
function betweenPresses(then: () => void): void {
  if (pressHeld) afterPress.push(then);
  else then();
}

// What a person would call the same control: its kind, name and text.
function looksLike(a: Element, b: Element): boolean {
  return (
    a.tagName === b.tagName &&
    a.getAttribute("type") === b.getAttribute("type") &&
    a.getAttribute("aria-label") === b.getAttribute("aria-label") &&
    a.textContent === b.textContent
  );
}

/**
 * Draws `change` at once and keeps the keyboard where it was: a control
 * focused by Tab just before is a new element once drawn with the
 * primitives, and the focus would fall to the page. The new one that looks
 * the same, in the same place among its look-alikes, takes it.
 */
function drawKeepingFocus(change: () => void): void {
  const focused = typeof document === "undefined" ? null : document.activeElement;
  const alike = focused && focused !== document.body ? [...document.querySelectorAll(focused.tagName)].filter((e) => looksLike(e, focused)) : [];
  const place = focused ? alike.indexOf(focused) : -1;
  flushSync(change);
  if (!focused || place < 0 || focused.isConnected || (document.activeElement && document.activeElement !== document.body)) return;
  const now = [...document.querySelectorAll(focused.tagName)].filter((e) => looksLike(e, focused));
  if (now.length === alike.length) (now[place] as HTMLElement | undefined)?.focus();
}

/**
 * The primitives once in; asks for them after the next paint, or at once
 * when `now`. They are drawn between presses, never under one, and the
 * keyboard stays on the control it was on.
 */
function usePrimitives(now: boolean): Primitives | null {
  const [got, setGot] = useState(loaded);
  useEffect(() => {
    if (got) return;
    let live = true;
    // Drawn at once: a drawing left to the scheduler could still come
    // under a press that began after it was asked for.
    const take = () => void loadPrimitives().then((m) => betweenPresses(() => live && drawKeepingFocus(() => setGot(m))));
    if (now) take();
    else setTimeout(take, 300);
    return () => {
      live = false;
    };
  }, [got, now]);
  return got;
}

/** A tooltip over one control, shown on hover and on keyboard focus. */
export function Tip(props: TipProps) {
  const ui = usePrimitives(false);
  return ui ? <ui.RadixTip {...props} /> : props.children;
}

/** A button that opens a menu of commands; the arrows, Enter and Escape work in it. */
export function MenuButton(props: MenuProps) {
  const [asked, setAsked] = useState(false);
  const ui = usePrimitives(asked);
  if (ui) return <ui.RadixMenuButton {...props} defaultOpen={asked} />;
  return (
    <button
      type="button"
      className="tvl-icon-button"
      aria-haspopup="menu"
      onClick={() => setAsked(true)}
      onKeyDown={(e) => ["Enter", " ", "ArrowDown"].includes(e.key) && setAsked(true)}
    >
      {props.icon}
      {props.label}
    </button>
  );
}

/**
 * A modal dialog, drawn while it is mounted. Asked for before the primitives
 * are in, it shows as soon as they are (a few milliseconds: they are read
 * from the program, not the network).
 */
export function Modal(props: ModalProps) {
  const ui = usePrimitives(true);
  return ui ? <ui.RadixModal {...props} /> : null;
}

/**
 * Tabs over the open one's panel, drawn with the panel once the primitives
 * are in (asked for at once; the window has had them since a moment after
 * its first paint).
 */
export function Tabs(props: TabsProps) {
  const ui = usePrimitives(true);
  return ui ? <ui.RadixTabs {...props} /> : null;
}

/** A panel beside its control, opened and closed by it. */
export function Popover(props: PopoverProps) {
  const ui = usePrimitives(props.open);
  if (ui) return <ui.RadixPopover {...props} />;
  const trigger: ReactElement<{ onClick?: () => void }> = props.trigger;
  return cloneElement(trigger, { "aria-expanded": props.open, onClick: () => props.onOpenChange(!props.open) } as object);
}

/**
 * A context menu its part opens through `handle`. Asked for before the
 * primitives are in, it opens at the asked-for point as soon as they are.
 */
export function ContextMenu({ entries, handle }: ContextMenuProps) {
  const [pending, setPending] = useState<{ x: number; y: number } | null>(null);
  const ui = usePrimitives(pending !== null);
  const drawn = useRef<ContextMenuHandle>(null);
  useImperativeHandle(handle, () => ({ openAt: (x, y) => (drawn.current ? drawn.current.openAt(x, y) : setPending({ x, y })) }), []);
  useEffect(() => {
    if (!pending || !drawn.current) return;
    drawn.current.openAt(pending.x, pending.y);
    setPending(null);
  }, [pending, ui]);
  return ui ? <ui.RadixContextMenu entries={entries} handle={drawn} /> : null;
}
