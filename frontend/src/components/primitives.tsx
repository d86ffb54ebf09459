// The accessible primitives behind the window's shared controls (ui.tsx)
// that a window draws from its first moments, tooltips and menus, in a
// chunk of their own; dialogs, popovers and context menus are in another
// (overlays.tsx), read when first asked for.
import type { ReactElement, ReactNode } from "react";
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import * as Tooltip from "@radix-ui/react-tooltip";

export interface TipProps {
  /** What the control does. */
  text: string;
  /** The keys that do it too, as the desktop names them; none: "". */
  keys?: string;
  children: ReactElement;
}

/** A tooltip over one control, shown on hover and on keyboard focus. */
export function RadixTip({ text, keys = "", children }: TipProps) {
  return (
    // A provider of its own: a tooltip works in any page, a test's too.
    <Tooltip.Provider delayDuration={500}>
      <Tooltip.Root>
        <Tooltip.Trigger asChild>{children}</Tooltip.Trigger>
        <Tooltip.Portal>
          <Tooltip.Content className="tvl-tooltip" sideOffset={6}>
            {text}
            {keys !== "" && <kbd className="tvl-kbd">{keys}</kbd>}
          </Tooltip.Content>
        </Tooltip.Portal>
      </Tooltip.Root>
    </Tooltip.Provider>
  );
}

export interface MenuEntry {
  label: string;
  icon?: ReactNode;
  disabled?: boolean;
  onSelect: () => void;
}

export interface MenuProps {
  /** The button's visible label. */
  label: string;
  icon?: ReactNode;
  entries: readonly MenuEntry[];
  /** Open from the start: asked for before this chunk was in. */
  defaultOpen?: boolean;
}

/** A button that opens a menu of commands; the arrows, Enter and Escape work in it. */
export function RadixMenuButton({ label, icon, entries, defaultOpen = false }: MenuProps) {
  return (
    <DropdownMenu.Root modal={false} defaultOpen={defaultOpen}>
      <DropdownMenu.Trigger asChild>
        <button type="button" className="tvl-icon-button">
          {icon}
          {label}
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="tvl-menu" sideOffset={4} align="end">
          {entries.map((entry) => (
            <DropdownMenu.Item key={entry.label} className="tvl-menu-item" onSelect={entry.onSelect}>
              {entry.icon}
              {entry.label}
            </DropdownMenu.Item>
          ))}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
