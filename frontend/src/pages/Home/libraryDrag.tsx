// Dragging in the library: a snippet onto a group moves it there; a group
// onto another's middle moves it inside, onto its upper or lower edge
// places it before or after it among that group's siblings.
import { createContext, useContext, useState, type ReactNode } from "react";
import {
  DndContext,
  DragOverlay,
  getClientRect,
  PointerSensor,
  pointerWithin,
  useSensor,
  useSensors,
  type DragEndEvent,
  type DragMoveEvent,
  type DragStartEvent,
} from "@dnd-kit/core";
import { request } from "../../bridge/bridge";
import { isSharedKey, type Group } from "./library";
import { useReport } from "./notice";

export type Dragged = { kind: "snippet" | "group"; key: string; title: string };
export type Place = "before" | "inside" | "after";

/** Where over a row of `top` and `height` a pointer at `y` drops a group. */
export function dropPlace(y: number, top: number, height: number): Place {
  const at = (y - top) / height;
  if (at < 0.25) return "before";
  if (at > 0.75) return "after";
  return "inside";
}

/** The commands a drop runs, in order; none when the drop changes nothing or cannot be. */
export type DropStep =
  | { command: "move_snippet"; args: { key: string; targetGroupKey: string } }
  | { command: "move_group"; args: { key: string; targetGroupKey: string } }
  | { command: "reorder_group_children"; args: { groupKey: string; childrenKeys: string[] } };

/**
 * What dropping `dragged` on the group `target` at `place` does. A group
 * never goes inside itself or one of its own sub-groups (the tree would lose
 * the branch); shared groups are neither moved nor moved into.
 */
export function dropSteps(root: Group, groups: readonly Group[], dragged: Dragged, target: string, place: Place): DropStep[] {
  if (isSharedKey(dragged.key) || isSharedKey(target)) return [];
  const byKey = new Map(groups.map((g) => [g.key, g]));
  const targetGroup = byKey.get(target);
  if (!targetGroup) return [];
  if (dragged.kind === "snippet") {
    return targetGroup.children.includes(dragged.key) ? [] : [{ command: "move_snippet", args: { key: dragged.key, targetGroupKey: target } }];
  }
  if (dragged.key === target) return [];
  const moved = byKey.get(dragged.key);
  if (!moved) return [];
  const parentKey = place === "inside" ? target : targetGroup.superKey;
  // Into itself or below itself: walk up from where it would land.
  for (let at: string | undefined = parentKey; at !== undefined && at !== root.key; at = byKey.get(at)?.superKey) {
    if (at === dragged.key) return [];
  }
  const steps: DropStep[] = [];
  if (moved.superKey !== parentKey) steps.push({ command: "move_group", args: { key: moved.key, targetGroupKey: parentKey } });
  if (place === "inside") return steps;
  const parent = parentKey === root.key ? root : byKey.get(parentKey);
  if (!parent) return steps;
  const siblings = parent.children.filter((k) => byKey.has(k) && k !== moved.key);
  const at = siblings.indexOf(target) + (place === "after" ? 1 : 0);
  const order = [...siblings.slice(0, at), moved.key, ...siblings.slice(at)];
  const before = parent.children.filter((k) => byKey.has(k));
  if (steps.length === 0 && order.join("\n") === before.join("\n")) return [];
  steps.push({ command: "reorder_group_children", args: { groupKey: parentKey, childrenKeys: order } });
  return steps;
}

/** The row a drag is over and where on it, for the tree to mark. */
interface Hover {
  dragged: Dragged;
  target: string;
  place: Place;
}
const HoverContext = createContext<Hover | null>(null);
export const useDropHover = () => useContext(HoverContext);

export const draggedOf = (data: unknown): Dragged | null => {
  const d = data as Partial<Dragged> | undefined;
  return d && (d.kind === "snippet" || d.kind === "group") && typeof d.key === "string" ? (d as Dragged) : null;
};

/** The group a drop target stands for. */
export const dropTargetOf = (data: unknown): string | null => {
  const d = data as { dropGroup?: unknown } | undefined;
  return typeof d?.dropGroup === "string" ? d.dropGroup : null;
};

interface Props {
  root: Group | null;
  groups: readonly Group[];
  /** After a drop changed the library. */
  onMoved: () => void;
  children: ReactNode;
}

export function LibraryDragArea({ root, groups, onMoved, children }: Props) {
  const report = useReport();
  // A press that moves a few pixels is still a click: rows stay clickable.
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 6 } }));
  const [dragged, setDragged] = useState<Dragged | null>(null);
  const [hover, setHover] = useState<Hover | null>(null);

  const hoverOf = (e: DragMoveEvent | DragEndEvent): Hover | null => {
    const what = draggedOf(e.active.data.current);
    const target = e.over ? dropTargetOf(e.over.data.current) : null;
    if (!what || target === null || !e.over) return null;
    const start = e.activatorEvent as PointerEvent | null;
    const y = (start?.clientY ?? 0) + e.delta.y;
    const place = what.kind === "snippet" ? "inside" : dropPlace(y, e.over.rect.top, e.over.rect.height);
    return { dragged: what, target, place };
  };

  const end = async (e: DragEndEvent) => {
    const at = hoverOf(e);
    setDragged(null);
    setHover(null);
    if (!at || root === null) return;
    const steps = dropSteps(root, groups, at.dragged, at.target, at.place);
    if (steps.length === 0) return;
    for (const step of steps) {
      // One after the other: the order names the group only once it is there.
      const done = await request(step.command, step.args as never);
      if (!report(done)) break;
    }
    onMoved();
  };

  return (
    <DndContext
      sensors={sensors}
      collisionDetection={pointerWithin}
      // The tree's rows are placed by a transform (the virtual list): measured
      // without it, as the library does by default, every row sat at the top.
      measuring={{ droppable: { measure: getClientRect } }}
      onDragStart={(e: DragStartEvent) => setDragged(draggedOf(e.active.data.current))}
      onDragMove={(e) => {
        const next = hoverOf(e);
        setHover((now) => (now?.target === next?.target && now?.place === next?.place ? now : next));
      }}
      onDragCancel={() => {
        setDragged(null);
        setHover(null);
      }}
      onDragEnd={(e) => void end(e)}
    >
      <HoverContext.Provider value={hover}>{children}</HoverContext.Provider>
      <DragOverlay dropAnimation={null}>{dragged && <div className="tvl-drag-chip">{dragged.title}</div>}</DragOverlay>
    </DndContext>
  );
}
