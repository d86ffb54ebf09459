// A snippet's files as tabs over the open file's panel, on the accessible
// tabs primitive. The arrows, Home and End move between the tabs and Enter
// or Space opens one: opening a file saves the one left and draws another
// panel, so the arrows alone never open one. The tab list is one stop of Tab.
// It loads with the editor (see lazyEditors.tsx), which the open file waits
// for anyway.
import * as Tabs from "@radix-ui/react-tabs";
import type { ReactNode } from "react";

export interface FileTab {
  key: string;
  label: string;
}

export interface FileTabsProps {
  /** The tab list's accessible name. */
  label: string;
  files: readonly FileTab[];
  /** The open file's key; null when the snippet has none. */
  open: string | null;
  onOpen: (key: string) => void;
  /** Drawn after the tabs, on their row. */
  after?: ReactNode;
  /** The open file's panel, or what stands for it when there is none. */
  children: ReactNode;
}

export function FileTabs({ label, files, open, onOpen, after, children }: FileTabsProps) {
  return (
    <Tabs.Root value={open ?? ""} onValueChange={onOpen} activationMode="manual">
      <div className="tvl-tabs">
        <Tabs.List aria-label={label}>
          {files.map((f) => (
            <Tabs.Trigger key={f.key} value={f.key} type="button">
              {f.label}
            </Tabs.Trigger>
          ))}
        </Tabs.List>
        {after}
      </div>
      {open === null ? (
        children
      ) : (
        // Not a stop of Tab of its own: the way from the tabs goes on to the panel's first field.
        <Tabs.Content value={open} tabIndex={-1}>
          {children}
        </Tabs.Content>
      )}
    </Tabs.Root>
  );
}
