// The window's shared controls on the accessible primitives: a tooltip that
// names a control and its shortcut, and a menu behind a button. Each keeps
// the visible label it is given, which is what people and the tests read.
// The primitives load in a chunk of their own once the page has painted:
// until then the control is drawn the same, without its tooltip, and a
// menu asked for by its button opens as soon as they are in.
import { lazy, Suspense, useState } from "react";
import type { MenuProps, TipProps } from "./primitives";

export type { MenuEntry } from "./primitives";

const primitives = () => import("./primitives");
const LazyTip = lazy(() => primitives().then((m) => ({ default: m.RadixTip })));
const LazyMenuButton = lazy(() => primitives().then((m) => ({ default: m.RadixMenuButton })));

/** A tooltip over one control, shown on hover and on keyboard focus. */
export function Tip(props: TipProps) {
  return (
    <Suspense fallback={props.children}>
      <LazyTip {...props} />
    </Suspense>
  );
}

/** A button that opens a menu of commands; the arrows, Enter and Escape work in it. */
export function MenuButton(props: MenuProps) {
  const [asked, setAsked] = useState(false);
  return (
    <Suspense
      fallback={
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
      }
    >
      <LazyMenuButton {...props} defaultOpen={asked} />
    </Suspense>
  );
}
