// The window's shared controls on the accessible primitives: a tooltip that
// names a control and its shortcut, a menu behind a button, a context menu,
// a popover and a modal dialog. Each keeps the visible label it is given,
// which is what people and the tests read.
// The tooltips and menus load in a chunk of their own a moment after the
// page has painted (loaded during the first render, they took the time of
// the list's first rows): until then the control is drawn the same, without
// its tooltip, and a menu asked for by its button opens as soon as they are
// in. Dialogs, popovers and context menus are in a second chunk, read when
// one is first asked for.
import { cloneElement, useEffect, useImperativeHandle, useRef, useState, type ReactElement } from "react";
import type { ContextMenuHandle, ContextMenuProps, ModalProps, PopoverProps } from "./overlays";
import type { MenuProps, TipProps } from "./primitives";

export type { ContextMenuHandle } from "./overlays";
export type { MenuEntry } from "./primitives";

/** A chunk read once, on the first ask; `current` once it is in. */
function chunk<M>(read: () => Promise<M>) {
  const state: { current: M | null; loading: Promise<M> | null; load: () => Promise<M> } = {
    current: null,
    loading: null,
    load: () =>
      (state.loading ??= read().then((m) => {
        state.current = m;
        return m;
      })),
  };
  return state;
}
const primitives = chunk(() => import("./primitives"));
const overlays = chunk(() => import("./overlays"));

/** Brings both chunks in, as a window has them once a person has used it a moment. */
export const loadPrimitives = (): Promise<unknown> => Promise.all([primitives.load(), overlays.load()]);

/**
 * A chunk's module once in. It is asked for at once when `now`; otherwise a
 * moment after the next paint, or, with `onlyWhenAsked`, not until `now`.
 */
function useChunk<M>(of: ReturnType<typeof chunk<M>>, now: boolean, onlyWhenAsked = false): M | null {
  const [got, setGot] = useState(of.current);
  useEffect(() => {
    if (got || (onlyWhenAsked && !now)) return;
    let live = true;
    const take = () => void of.load().then((m) => live && setGot(m));
    if (now) take();
    else setTimeout(take, 300);
    return () => {
      live = false;
    };
  }, [got, now, of, onlyWhenAsked]);
  return got;
}
const usePrimitives = (now: boolean) => useChunk(primitives, now);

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
  const ui = useChunk(overlays, true);
  return ui ? <ui.RadixModal {...props} /> : null;
}

/** A panel beside its control, opened and closed by it. */
export function Popover(props: PopoverProps) {
  // Its panel's primitives are read as it first opens, not with the window.
  const ui = useChunk(overlays, props.open, true);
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
  const ui = useChunk(overlays, pending !== null);
  const drawn = useRef<ContextMenuHandle>(null);
  useImperativeHandle(handle, () => ({ openAt: (x, y) => (drawn.current ? drawn.current.openAt(x, y) : setPending({ x, y })) }), []);
  useEffect(() => {
    if (!pending || !drawn.current) return;
    drawn.current.openAt(pending.x, pending.y);
    setPending(null);
  }, [pending, ui]);
  return ui ? <ui.RadixContextMenu entries={entries} handle={drawn} /> : null;
}
