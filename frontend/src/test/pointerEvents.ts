// The web view has pointer events; the test's document lacks them. Pages
// that draw listen to them, so their tests give the document a stand-in
// carrying what those pages read (position, button, pointer id).
export function installPointerEvents(): void {
  if ("PointerEvent" in window) return;
  class TestPointerEvent extends MouseEvent {
    readonly pointerId: number;
    constructor(type: string, init: PointerEventInit = {}) {
      super(type, init);
      this.pointerId = init.pointerId ?? 1;
    }
  }
  Object.assign(window, { PointerEvent: TestPointerEvent });
}
