// The window's shared controls on the accessible primitives: a tooltip that
// names a control and its shortcut, and a menu behind a button. Each keeps
// the visible label it is given, which is what people and the tests read.
// The primitives load in a chunk of their own a moment after the page has
// painted (loaded during the first render, they took the time of the list's
// first rows): until then the control is drawn the same, without its
// tooltip, and a menu asked for by its button opens as soon as they are in.
import { useEffect, useState } from "react";
import type { MenuProps, TipProps } from "./primitives";

export type { MenuEntry } from "./primitives";

type Primitives = typeof import("./primitives");
let loaded: Primitives | null = null;
let loading: Promise<Primitives> | null = null;
const load = (): Promise<Primitives> =>
  (loading ??= import("./primitives").then((m) => {
    loaded = m;
    return m;
  }));

/** The primitives once in; asks for them after the next paint, or at once when `now`. */
function usePrimitives(now: boolean): Primitives | null {
  const [got, setGot] = useState(loaded);
  useEffect(() => {
    if (got) return;
    let live = true;
    const take = () => void load().then((m) => live && setGot(m));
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
