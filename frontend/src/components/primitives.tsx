// The accessible primitives behind the window's shared controls (ui.tsx),
// in a chunk of their own: tooltips, menus, context menus, dialogs,
// popovers and tabs (tabs.tsx, which the panels that open on tabs take
// without the rest).
import { useImperativeHandle, useRef, useState, type ReactElement, type ReactNode, type RefObject } from "react";
import * as AlertDialog from "@radix-ui/react-alert-dialog";
import * as ContextMenu from "@radix-ui/react-context-menu";
import * as Dialog from "@radix-ui/react-dialog";
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import * as Popover from "@radix-ui/react-popover";
import * as Tooltip from "@radix-ui/react-tooltip";

export { RadixTabs, type TabsProps } from "./tabs";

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

export interface ModalProps {
  /** The dialog's name, shown as its heading. */
  title: ReactNode;
  /** A question that needs an answer: pointer presses outside do not close it. */
  alert?: boolean;
  className?: string;
  /** Escape, or a press outside an ordinary dialog; refused while `closable` is false. */
  onClose: () => void;
  closable?: boolean;
  /** Where the keyboard starts: by default the first control. */
  initialFocus?: RefObject<HTMLElement | null>;
  /** Where the keyboard goes when it closes, if not where it was before it opened. */
  returnFocus?: RefObject<HTMLElement | null>;
  children: ReactNode;
}

/**
 * A modal dialog: the rest of the window is out of reach while it shows,
 * Tab stays inside and the keyboard goes back where it was when it closes.
 * It stays where it is drawn in the page (no portal), so a dialog keeps the
 * styles and the place of the part that opened it.
 */
export function RadixModal({ title, alert = false, className = "", onClose, closable = true, initialFocus, returnFocus, children }: ModalProps) {
  const Kind = alert ? AlertDialog : Dialog;
  const close = (open: boolean) => !open && closable && onClose();
  // Where the keyboard was as the dialog opened, taken before it moves in.
  const [before] = useState(() => (document.activeElement instanceof HTMLElement ? document.activeElement : null));
  return (
    <Kind.Root open onOpenChange={close}>
      <Kind.Content
        className={`tvl-dialog ${className}`}
        // The dialog's text is its own description; no separate part names it.
        aria-describedby={undefined}
        onEscapeKeyDown={(e) => !closable && e.preventDefault()}
        onOpenAutoFocus={(e) => {
          // An alert dialog would otherwise focus a cancel part we do not draw.
          const target = initialFocus?.current ?? focusableIn(e.currentTarget);
          if (!target) return;
          e.preventDefault();
          target.focus();
        }}
        onCloseAutoFocus={(e) => {
          // The dialog would give the keyboard to a trigger part of its own,
          // which these dialogs, opened by their pages, do not have.
          e.preventDefault();
          const target = returnFocus?.current ?? before;
          if (target?.isConnected) target.focus();
        }}
      >
        <Kind.Title>{title}</Kind.Title>
        {children}
      </Kind.Content>
    </Kind.Root>
  );
}

/** The first control a dialog's keyboard can land on. */
function focusableIn(root: EventTarget | null): HTMLElement | null {
  if (!(root instanceof HTMLElement)) return null;
  return root.querySelector<HTMLElement>("button:not(:disabled), input:not(:disabled), select:not(:disabled), textarea:not(:disabled), [tabindex]:not([tabindex='-1'])");
}

export interface PopoverProps {
  /** The control that opens it; it gets the state and the keyboard back. */
  trigger: ReactElement;
  /** The popover's accessible name. */
  label: string;
  className?: string;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  side?: "top" | "bottom";
  children: ReactNode;
}

/** A panel beside its control; Escape or a press elsewhere closes it. */
export function RadixPopover({ trigger, label, className = "", open, onOpenChange, side = "bottom", children }: PopoverProps) {
  return (
    <Popover.Root open={open} onOpenChange={onOpenChange}>
      <Popover.Trigger asChild>{trigger}</Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className={`tvl-popover ${className}`} aria-label={label} side={side} align="start" sideOffset={4}>
          {children}
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

export interface ContextMenuHandle {
  /** Opens the menu with its corner at a point of the window. */
  openAt: (x: number, y: number) => void;
}

export interface ContextMenuProps {
  entries: readonly MenuEntry[];
  /** Set while the menu is drawn; the part it serves opens it from its own context-menu event. */
  handle: RefObject<ContextMenuHandle | null>;
}

/**
 * A context menu opened at a point. It is drawn beside the part it serves,
 * not around it: the part (a long list, say) is never re-created when the
 * primitives arrive, and it decides what the menu acts on before it opens.
 */
export function RadixContextMenu({ entries, handle }: ContextMenuProps) {
  const anchor = useRef<HTMLSpanElement>(null);
  useImperativeHandle(
    handle,
    () => ({
      openAt: (x, y) => anchor.current?.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: x, clientY: y })),
    }),
    [],
  );
  return (
    <ContextMenu.Root modal={false}>
      <ContextMenu.Trigger asChild>
        <span ref={anchor} hidden />
      </ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className="tvl-menu">
          {entries.map((entry) => (
            <ContextMenu.Item key={entry.label} className="tvl-menu-item" disabled={entry.disabled} onSelect={entry.onSelect}>
              {entry.icon}
              {entry.label}
            </ContextMenu.Item>
          ))}
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}
