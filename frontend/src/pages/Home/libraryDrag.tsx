// Dragging in the library: a snippet onto a group moves it there; a group
// onto another's middle moves it inside, onto its upper or lower edge
// places it before or after it among that group's siblings. By keyboard,
// Space lifts the chosen snippet or the focused group, the arrows step it
// over the tree's rows (a group through each row's upper edge, middle and
// lower edge), Space or Enter drops it and Escape puts it back.
//
// Each list is one drag source (and the tree one drop target) that finds
// the row under the pointer itself: a drag hook on every row of a virtual
// list registered rows with the drag library as they scrolled into view,
// and each registration drew every row again, which cost scrolling its
// refreshes and the first paint its time.
import {
  createContext,
  useCallback,
  useContext,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
} from "react";
import {
  DndContext,
  DragOverlay,
  KeyboardSensor,
  PointerSensor,
  pointerWithin,
  type KeyboardCoordinateGetter,
  useDraggable,
  useDroppable,
  useSensor,
  useSensors,
  type DragEndEvent,
  type DragMoveEvent,
  type DragStartEvent,
  type Modifier,
} from "@dnd-kit/core";
import { runCommand } from "./api";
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
  /** Takes a key pressed during a keyboard drag; true when it is held for the drag. */
  holdKey: (code: string) => boolean;
}
const DragContext = createContext<DragState>({ dragged: null, hover: null, holdKey: () => false });
export const useDragState = () => useContext(DragContext);

export const draggedOf = (data: unknown): Dragged | null => {
  const d = data as Partial<Dragged> | undefined;
  return d && (d.kind === "snippet" || d.kind === "group") && typeof d.key === "string" && d.key !== "" ? (d as Dragged) : null;
};

/** The row of a drop target under the pointer at `y`: its group and top edge; null: none. */
export type RowAt = (y: number) => { key: string; top: number; height: number } | null;

/**
 * Where a keyboard drag at `y` goes with one step of `by` (1 down, -1 up):
 * the middle of the next row for a snippet, the next of each row's upper
 * edge, middle and lower edge for a group; a drag from outside the tree
 * enters it at its first or last row. Null: no row that way.
 */
export type StepFrom = (y: number | null, by: 1 | -1, kind: Dragged["kind"]) => number | null;

/** The offsets into a row a group is stepped through: before, inside, after. */
const GROUP_STOPS = [0.125, 0.5, 0.875];

/**
 * `StepFrom` over rows of one `height` whose first starts at `top`, `count`
 * of them. The caller scrolls the row it lands on into view.
 */
export function stepOverRows(y: number | null, by: 1 | -1, kind: Dragged["kind"], top: number, height: number, count: number): number | null {
  if (count === 0) return null;
  const stops = kind === "snippet" ? [0.5] : GROUP_STOPS;
  const all = count * stops.length;
  // Every stop in order, numbered; where `y` is, the stop at or before it.
  let at: number;
  if (y === null || y < top || y >= top + count * height) at = by === 1 ? -1 : all;
  else {
    const row = Math.floor((y - top) / height);
    const within = (y - top) / height - row;
    let stop = 0;
    while (stop + 1 < stops.length && within >= stops[stop + 1]!) stop++;
    at = row * stops.length + stop;
  }
  const next = at + by;
  if (next < 0 || next >= all) return null;
  const row = Math.floor(next / stops.length);
  return top + (row + stops[next % stops.length]!) * height;
}

/**
 * A list whose rows are dragged: `pick` names what the pressed element drags
 * (`byKeyboard`: Space was pressed with it focused), or null.
 */
export function useDragSource(id: string, pick: (target: Element, byKeyboard: boolean) => Dragged | null) {
  // One object the library keeps, filled at each press with what it drags.
  const holder = useRef<Dragged>({ kind: "snippet", key: "", title: "" });
  const drag = useDraggable({ id, data: holder.current });
  const { dragged, holdKey } = useContext(DragContext);
  const take = (target: EventTarget, byKeyboard: boolean) => {
    const what = target instanceof Element ? pick(target, byKeyboard) : null;
    if (what !== null) Object.assign(holder.current, what);
    return what !== null;
  };
  const onPointerDown = (e: ReactPointerEvent<HTMLElement>) => {
    if (take(e.target, false)) drag.listeners?.onPointerDown?.(e);
  };
  const onKeyDown = (e: ReactKeyboardEvent<HTMLElement>) => {
    if (dragged === null && e.code === LIFT_KEY && take(e.target, true)) drag.listeners?.onKeyDown?.(e);
  };
  // While something is dragged by keyboard its keys are the drag's: the
  // list's and the tree's own keys (which would move the choice and open
  // another snippet) see them taken.
  const onKeyDownCapture = (e: ReactKeyboardEvent<HTMLElement>) => {
    if (dragged === null) return;
    e.preventDefault();
    if (holdKey(e.code)) e.stopPropagation();
  };
  return { setNodeRef: drag.setNodeRef, onPointerDown, onKeyDown, onKeyDownCapture };
}

const LIFT_KEY = "Space";

/** The tree as a drop target: `rowAt` finds its row under the pointer, `stepFrom` the keyboard's next stop. */
export function useDropTarget(id: string, rowAt: RowAt, stepFrom: StepFrom) {
  const latest = useRef({ rowAt, stepFrom });
  latest.current = { rowAt, stepFrom };
  const holder = useRef({
    rowAt: (y: number) => latest.current.rowAt(y),
    stepFrom: (y: number | null, by: 1 | -1, kind: Dragged["kind"]) => latest.current.stepFrom(y, by, kind),
  });
  return useDroppable({ id, data: holder.current }).setNodeRef;
}

const rowFinderOf = (data: unknown): RowAt | null => {
  const d = data as { rowAt?: unknown } | undefined;
  return typeof d?.rowAt === "function" ? (d.rowAt as RowAt) : null;
};
const stepperOf = (data: unknown): StepFrom | null => {
  const d = data as { stepFrom?: unknown } | undefined;
  return typeof d?.stepFrom === "function" ? (d.stepFrom as StepFrom) : null;
};

/** Whether a drag began with the pointer (else with the keyboard). */
const byPointer = (event: Event | null): event is PointerEvent => event !== null && "clientY" in event;

/** A keyboard drag: the drop target it was stepped onto, and how it finds its rows. */
interface KeyboardDrag {
  rowAt: RowAt | null;
}

/**
 * The arrows carry a keyboard drag from stop to stop of the tree; the
 * dragged chip's corner is the point the drop is judged at, as the pointer
 * is for a pointer drag. The first arrow enters the tree at an end, from
 * wherever the chip was lifted.
 */
const overTreeRows =
  (drag: KeyboardDrag): KeyboardCoordinateGetter =>
  (event, { active, context, currentCoordinates }) => {
    const by = event.code === "ArrowDown" ? 1 : event.code === "ArrowUp" ? -1 : null;
    if (by === null) return undefined;
    event.preventDefault();
    const what = draggedOf(context.draggableNodes.get(active)?.data.current);
    if (!what) return undefined;
    for (const container of context.droppableContainers.getEnabled()) {
      const step = stepperOf(container.data.current);
      // Measured now: the library measures its targets a moment after the
      // lift, and an arrow typed straight on would find none yet.
      const rect = container.node.current?.getBoundingClientRect() ?? container.rect.current;
      if (!step || !rect) continue;
      const y = step(drag.rowAt !== null ? currentCoordinates.y : null, by, what.kind);
      if (y === null) return undefined;
      drag.rowAt = rowFinderOf(container.data.current);
      return { x: rect.left + 24, y };
    }
    return undefined;
  };

/** The dragged name rides under the pointer, wherever in the list it was pressed. */
const underPointer: Modifier = ({ activatorEvent, activeNodeRect, draggingNodeRect, transform }) => {
  const start = activatorEvent;
  if (!byPointer(start) || !activeNodeRect || !draggingNodeRect) return transform;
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
  const keyboard = useRef<KeyboardDrag>({ rowAt: null });
  // The keyboard sensor starts listening a moment after the lift, and knows
  // where the dragged name is only once it has been drawn: keys typed
  // straight on after Space are held until the frame after the lift and
  // then handed to it in order, so a person who lifts and steps without a
  // pause is followed.
  const held = useRef<{ listening: boolean; codes: string[] }>({ listening: true, codes: [] });
  const holdKey = useCallback((code: string) => {
    if (held.current.listening) return false;
    held.current.codes.push(code);
    return true;
  }, []);
  const listenAfterLift = () => {
    held.current = { listening: false, codes: [] };
    const handOver = () => {
      const { codes } = held.current;
      held.current = { listening: true, codes: [] };
      for (const code of codes) document.dispatchEvent(new KeyboardEvent("keydown", { code, bubbles: true, cancelable: true }));
    };
    if (typeof requestAnimationFrame !== "function") setTimeout(handOver, 0);
    else requestAnimationFrame(() => setTimeout(handOver, 0));
  };
  const stepper = useMemo(() => overTreeRows(keyboard.current), []);
  // A press that moves a few pixels is still a click: rows stay clickable.
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 6 } }),
    // Tab ends the drag where it is rather than drop it somewhere unseen.
    useSensor(KeyboardSensor, {
      coordinateGetter: stepper,
      keyboardCodes: { start: [LIFT_KEY], end: [LIFT_KEY, "Enter"], cancel: ["Escape", "Tab"] },
    }),
  );
  const [dragged, setDragged] = useState<Dragged | null>(null);
  const [hover, setHover] = useState<Hover | null>(null);

  const hoverOf = (e: DragMoveEvent | DragEndEvent): Hover | null => {
    const what = draggedOf(e.active.data.current);
    const start = e.activatorEvent;
    // A keyboard drag is over the target its last step reached: the
    // library's own guess lags a step behind it.
    const pointer = byPointer(start);
    const rowAt = pointer ? (e.over ? rowFinderOf(e.over.data.current) : null) : keyboard.current.rowAt;
    if (!what || !rowAt) return null;
    const y = pointer ? start.clientY + e.delta.y : e.active.rect.current.translated?.top;
    if (y === undefined) return null;
    const row = rowAt(y);
    // A shared group takes nothing: it is not marked as a place to drop.
    if (row === null || isSharedKey(row.key)) return null;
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
      const done = await runCommand(step.command, step.args as never);
      if (!report(done)) break;
    }
    onMoved();
  };

  return (
    <DndContext
      sensors={sensors}
      collisionDetection={pointerWithin}
      onDragStart={(e: DragStartEvent) => {
        keyboard.current.rowAt = null;
        if (!byPointer(e.activatorEvent)) listenAfterLift();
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
      <DragContext.Provider value={{ dragged, hover, holdKey }}>{children}</DragContext.Provider>
      <DragOverlay dropAnimation={null} modifiers={[underPointer]}>{dragged && <div className="tvl-drag-chip">{dragged.title}</div>}</DragOverlay>
    </DndContext>
  );
}
