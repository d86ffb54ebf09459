// The window's shared controls on the accessible primitives: a tooltip that
// names a control and its shortcut, and a menu behind a button. Each keeps
// the visible label it is given, which is what people and the tests read.
import type { ReactElement, ReactNode } from "react";
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import * as Tooltip from "@radix-ui/react-tooltip";

interface TipProps {
  /** What the control does. */
  text: string;
  /** The keys that do it too, as the desktop names them; none: "". */
  keys?: string;
  children: ReactElement;
}

/** A tooltip over one control, shown on hover and on keyboard focus. */
export function Tip({ text, keys = "", children }: TipProps) {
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
  onSelect: () => void;
}

interface MenuProps {
  /** The button's visible label. */
  label: string;
  icon?: ReactNode;
  entries: readonly MenuEntry[];
}

/** A button that opens a menu of commands; the arrows, Enter and Escape work in it. */
export function MenuButton({ label, icon, entries }: MenuProps) {
  return (
    <DropdownMenu.Root modal={false}>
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
