// Tabs over the open one's panel: the one tab control of the windows, in a
// module of its own so that a panel opening on its tabs (the search
// window) takes it without the other primitives.
import type { ReactNode } from "react";
import * as Tabs from "@radix-ui/react-tabs";

export interface TabsProps {
  /** The tab list's accessible name. */
  label: string;
  tabs: readonly { value: string; label: string }[];
  /** The open tab's value; null when there is none. */
  value: string | null;
  onValueChange: (value: string) => void;
  /** Drawn after the tabs, on their row. */
  after?: ReactNode;
  /** Whether the row of tabs is drawn (the panel is, either way). */
  listed?: boolean;
  /** The classes of the whole, of the row of tabs and of the panel. */
  className?: string;
  rowClassName?: string;
  panelClassName?: string;
  /** The open tab's panel, or what stands for it when none is open. */
  children: ReactNode;
}

/**
 * Tabs over the open one's panel. The arrows, Home and End move between the
 * tabs and Enter or Space opens one: opening one draws another panel (and
 * saves what the last one held), so the arrows alone never do. The tab list
 * is one stop of Tab, and the panel none of its own: the way goes on to its
 * first control.
 */
export function RadixTabs({
  label,
  tabs,
  value,
  onValueChange,
  after,
  listed = true,
  className,
  rowClassName = "tvl-tabs",
  panelClassName,
  children,
}: TabsProps) {
  return (
    <Tabs.Root className={className} value={value ?? ""} onValueChange={onValueChange} activationMode="manual">
      {listed && (
        <div className={rowClassName}>
          <Tabs.List aria-label={label}>
            {tabs.map((tab) => (
              <Tabs.Trigger key={tab.value} value={tab.value} type="button">
                {tab.label}
              </Tabs.Trigger>
            ))}
          </Tabs.List>
          {after}
        </div>
      )}
      {value === null ? (
        children
      ) : (
        <Tabs.Content value={value} className={panelClassName} tabIndex={-1}>
          {children}
        </Tabs.Content>
      )}
    </Tabs.Root>
  );
}
