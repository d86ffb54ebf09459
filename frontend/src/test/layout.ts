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
