// Dragging in the library: a snippet onto a group moves it there; a group
// onto another's middle moves it inside, onto its upper or lower edge
// places it before or after it among that group's siblings.
//
// Each list is one drag source (and the tree one drop target) that finds
// the row under the pointer itself: a drag hook on every row of a virtual
// list registered rows with the drag library as they scrolled into view,
// and each registration drew every row again, which cost scrolling its
// refreshes and the first paint its time.
import { createContext, useContext, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import {
  DndContext,
  DragOverlay,
  PointerSensor,
  pointerWithin,
  useDraggable,
  useDroppable,
  useSensor,
  useSensors,
  type DragEndEvent,
  type DragMoveEvent,
  type DragStartEvent,
  type Modifier,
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

/** What is dragged and the row it is over, and where on it, for the tree to mark. */
interface Hover {
  dragged: Dragged;
  target: string;
  place: Place;
}
interface DragState {
  dragged: Dragged | null;
  hover: Hover | null;
}
const DragContext = createContext<DragState>({ dragged: null, hover: null });
export const useDragState = () => useContext(DragContext);

export const draggedOf = (data: unknown): Dragged | null => {
  const d = data as Partial<Dragged> | undefined;
  return d && (d.kind === "snippet" || d.kind === "group") && typeof d.key === "string" && d.key !== "" ? (d as Dragged) : null;
};

/** The row of a drop target under the pointer at `y`: its group and top edge; null: none. */
export type RowAt = (y: number) => { key: string; top: number; height: number } | null;

/** A list whose rows are dragged: `pick` names what the pressed element drags, or null. */
export function useDragSource(id: string, pick: (target: Element) => Dragged | null) {
  // One object the library keeps, filled at each press with what it drags.
  const holder = useRef<Dragged>({ kind: "snippet", key: "", title: "" });
  const drag = useDraggable({ id, data: holder.current });
  const onPointerDown = (e: ReactPointerEvent<HTMLElement>) => {
    const what = e.target instanceof Element ? pick(e.target) : null;
    if (what === null) return;
    Object.assign(holder.current, what);
    drag.listeners?.onPointerDown?.(e);
  };
  return { setNodeRef: drag.setNodeRef, onPointerDown };
}

/** The tree as a drop target: `rowAt` finds its row under the pointer. */
export function useDropTarget(id: string, rowAt: RowAt) {
  const latest = useRef(rowAt);
  latest.current = rowAt;
  const holder = useRef({ rowAt: (y: number) => latest.current(y) });
  return useDroppable({ id, data: holder.current }).setNodeRef;
}

const rowFinderOf = (data: unknown): RowAt | null => {
  const d = data as { rowAt?: unknown } | undefined;
  return typeof d?.rowAt === "function" ? (d.rowAt as RowAt) : null;
};

/** The dragged name rides under the pointer, wherever in the list it was pressed. */
const underPointer: Modifier = ({ activatorEvent, activeNodeRect, draggingNodeRect, transform }) => {
  const start = activatorEvent as PointerEvent | null;
  if (!start || !activeNodeRect || !draggingNodeRect) return transform;
  return {
    ...transform,
    x: transform.x + start.clientX - activeNodeRect.left - 12,
    y: transform.y + start.clientY - activeNodeRect.top - draggingNodeRect.height / 2,
  };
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
    const rowAt = e.over ? rowFinderOf(e.over.data.current) : null;
    if (!what || !rowAt) return null;
    const start = e.activatorEvent as PointerEvent | null;
    const y = (start?.clientY ?? 0) + e.delta.y;
    const row = rowAt(y);
    if (row === null) return null;
    const place = what.kind === "snippet" ? "inside" : dropPlace(y, row.top, row.height);
    return { dragged: { ...what }, target: row.key, place };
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
      onDragStart={(e: DragStartEvent) => {
        const what = draggedOf(e.active.data.current);
        setDragged(what && { ...what });
      }}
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
      <DragContext.Provider value={{ dragged, hover }}>{children}</DragContext.Provider>
      <DragOverlay dropAnimation={null} modifiers={[underPointer]}>{dragged && <div className="tvl-drag-chip">{dragged.title}</div>}</DragOverlay>
    </DndContext>
  );
}
