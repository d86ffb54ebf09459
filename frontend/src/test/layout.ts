// jsdom lays nothing out and its ranges lack the geometry calls; the
// editors measure text through them on every frame. Empty boxes stand in,
// as for an element that is not displayed.
const empty = (): DOMRect => new DOMRect(0, 0, 0, 0);
const none = (): DOMRectList => Object.assign([] as DOMRect[], { item: () => null }) as unknown as DOMRectList;
if (typeof Range !== "undefined") {
  Range.prototype.getBoundingClientRect ??= empty;
  Range.prototype.getClientRects ??= none;
}
if (typeof document !== "undefined" && !document.elementFromPoint) document.elementFromPoint = () => null;

// The window's primitives (dialogs, menus, popovers) come in a chunk of their
// own, in by the time a person has found a control; here it is compiled on
// its first import, which beside the other suites can take longer than a
// test waits for a dialog to show. The pages start with it in, as after the
// window's first moment.
export {};
await (await import("../components/ui")).loadPrimitives();
