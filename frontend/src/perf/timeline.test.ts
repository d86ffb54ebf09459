import { afterEach, describe, expect, it, vi } from "vitest";
import { frameStats, framesOverBudget, measure, parseRequest, refreshesMissed, slowestFrame, startPageTimeline, TIMELINE_PREFIX, type TimelineEnv } from "./timeline";

describe("parseRequest", () => {
  it.each([
    ["no request", undefined, null],
    ["empty text", "  ", null],
    ["not JSON", "{first:", null],
    ["an array", "[]", null],
    ["no selector", `{"scroll":".a"}`, null],
    ["an empty selector", `{"first":" "}`, null],
    ["a frame count that is no number", `{"first":".a","frames":"many"}`, null],
    ["a negative step", `{"first":".a","step":-4}`, null],
    ["a window that is no text", `{"first":".a","window":3}`, null],
    ["a step to wait for that is no text", `{"first":".a","after":true}`, null],
    ["negative settling frames", `{"first":".a","settle":-1}`, null],
  ])("refuses %s", (_name, text, expected) => {
    expect(parseRequest(text)).toBe(expected);
  });

  it("fills what the request leaves out", () => {
    expect(parseRequest(`{"first":".list [data-k]"}`)).toEqual({
      window: "",
      first: ".list [data-k]",
      scroll: "",
      frames: 120,
      step: 40,
      timeout: 30_000,
      after: "",
      settle: 0,
    });
    expect(parseRequest(`{"first":".a","window":"main","scroll":".s","frames":10.7,"step":5,"timeout":900,"after":"done","settle":3.5}`)).toEqual({
      window: "main",
      first: ".a",
      scroll: ".s",
      frames: 10,
      step: 5,
      timeout: 900,
      after: "done",
      settle: 3,
    });
  });
});

describe("frameStats", () => {
  it("gives the mean, the nearest-rank 95th percentile and the largest interval", () => {
    const intervals = Array.from({ length: 20 }, (_, i) => (i === 19 ? 50 : i === 18 ? 30 : 16));
    expect(frameStats(intervals)).toEqual({ frames: 20, meanMs: 18.4, p95Ms: 30, maxMs: 50 });
    expect(frameStats([])).toEqual({ frames: 0, meanMs: 0, p95Ms: 0, maxMs: 0 });
  });
});

describe("frames against the budget of one refresh", () => {
  // The page's clock counts whole milliseconds: a 60 Hz refresh reads 16 or 17.
  it.each<[string, number[], number]>([
    // Extra frames between refreshes while the list scrolls are no fault.
    ["frames of one refresh and less", [16, 17, 8, 9, 16, 17, 7], 0],
    ["a frame the display showed a refresh late", [16, 33, 17, 8], 1],
    ["frames later than the clock's resolution allows", [18, 17, 26, 16, 130], 3],
  ])("%s", (_name, scrolled, over) => {
    expect(framesOverBudget(scrolled)).toBe(over);
  });
});

describe("refreshes with no new frame", () => {
  it.each<[string, number[], number]>([
    ["a frame at each refresh", [16, 17, 16, 17], 0],
    ["frames between refreshes", [16, 8, 9, 16, 7], 0],
    // Late by a few milliseconds, then on time: a new frame at every refresh.
    ["a frame that starts late and the next one on time", [16, 19, 14, 20, 24, 9], 0],
    ["one refresh missed", [16, 33, 17], 1],
    ["from one and a half refreshes on", [25, 26, 16], 2],
    ["a long stall", [16, 130, 16], 7],
  ])("%s", (_name, scrolled, missed) => {
    expect(refreshesMissed(scrolled)).toBe(missed);
  });
});

describe("the slowest scrolling frame", () => {
  // Four frames from 0 ms on, the third a stall of 400 ms (from 32 to 432).
  const intervals = [16, 16, 400, 17];
  const starts = [0, 16, 32, 432];
  const scriptMs = [1, 1.5, 2, 1];
  const renderMs = [3, 4, 5, 3];
  it.each<[string, { from: number; to: number }[], number]>([
    ["the main thread held for most of it (a long task, the collector)", [{ from: 40, to: 420 }], 380],
    ["the main thread free all along: held outside the page", [], 0],
    ["the longest of several stretches", [{ from: 33, to: 60 }, { from: 100, to: 250 }, { from: 300, to: 310 }], 150],
    ["only the part of a stretch inside the frame", [{ from: 10, to: 100 }, { from: 400, to: 500 }], 68],
  ])("%s", (_name, held, heldMs) => {
    expect(slowestFrame(intervals, { starts, scriptMs, renderMs, held })).toEqual({ frame: 2, intervalMs: 400, scriptMs: 2, renderMs: 5, heldMs });
  });

  it("is none without frames, and reads a frame with no figures of its own as 0", () => {
    expect(slowestFrame([], { starts: [], scriptMs: [], renderMs: [], held: [] })).toBeNull();
    expect(slowestFrame([16, 90], { starts: [0, 16], scriptMs: [1], renderMs: [2], held: [] })).toEqual({
      frame: 1,
      intervalMs: 90,
      scriptMs: 0,
      renderMs: 0,
      heldMs: 0,
    });
  });
});

/** A page whose frames come every `interval` ms (or at the given times) and run when the test says. */
function fakePage(times: (frame: number) => number) {
  const lines: string[] = [];
  const elements = new Map<string, Element>();
  let frame = 0;
  const pending: ((time: number) => void)[] = [];
  const env: TimelineEnv = {
    frame: (callback) => void pending.push(callback),
    query: (selector) => elements.get(selector) ?? null,
    report: (line) => void lines.push(line),
  };
  return {
    env,
    lines,
    elements,
    /** Runs the next `n` frames, letting the measurement's awaits settle between them. */
    async run(n: number, before?: (frame: number) => void) {
      for (let i = 0; i < n; ++i) {
        before?.(frame);
        const callbacks = pending.splice(0);
        const time = times(frame++);
        for (const callback of callbacks) callback(time);
        await Promise.resolve();
        await Promise.resolve();
      }
    },
  };
}

function laidOut(box: { width: number; height: number }, scroll?: { height: number; client: number }): HTMLElement {
  const element = document.createElement("div");
  element.getBoundingClientRect = () => ({ ...box, x: 0, y: 0, top: 0, left: 0, right: box.width, bottom: box.height, toJSON: () => ({}) });
  if (scroll) {
    Object.defineProperty(element, "scrollHeight", { value: scroll.height });
    Object.defineProperty(element, "clientHeight", { value: scroll.client });
  }
  return element;
}

describe("measure", () => {
  it("times the frame after the one that first found the element laid out, then scrolls", async () => {
    const page = fakePage((frame) => 100 + frame * 16);
    const request = parseRequest(`{"first":".item","scroll":".list","frames":4,"step":300}`)!;
    const done = measure(request, "main", page.env);
    const list = laidOut({ width: 100, height: 400 }, { height: 1000, client: 400 });
    await page.run(20, (frame) => {
      // In the DOM but not laid out yet on frame 2; laid out from frame 3.
      if (frame === 2) page.elements.set(".item", laidOut({ width: 0, height: 0 }));
      if (frame === 3) {
        page.elements.set(".item", laidOut({ width: 100, height: 20 }));
        page.elements.set(".list", list);
      }
    });
    const report = await done;
    expect(report?.firstPaintMs).toBe(100 + 4 * 16);
    expect(report?.scroll).toEqual({ selector: ".list", stats: { frames: 4, meanMs: 16, p95Ms: 16, maxMs: 16 } });
    // Down to the bottom (600), then back up.
    expect(list.scrollTop).toBe(0);
    expect(page.lines).toEqual([`${TIMELINE_PREFIX} ${JSON.stringify(report)}`]);
  });

  it("counts the scrolling frames over one refresh", async () => {
    // 60 Hz while the page waits; scrolling, one frame misses a refresh and
    // two come between refreshes.
    const scrolling = [0, 17, 50, 58, 66, 83];
    const page = fakePage((frame) => (frame < 8 ? frame * 16.7 : 8 * 16.7 + scrolling[Math.min(frame - 8, 5)]! + Math.max(0, frame - 13) * 16.7));
    const done = measure(parseRequest(`{"first":".item","scroll":".list","frames":5,"step":10}`)!, "main", page.env);
    await page.run(30, (frame) => {
      if (frame === 6) {
        page.elements.set(".item", laidOut({ width: 100, height: 20 }));
        page.elements.set(".list", laidOut({ width: 100, height: 400 }, { height: 1000, client: 400 }));
      }
    });
    const report = await done;
    expect(report?.budget).toEqual({ framesOver: 1, refreshesMissed: 1 });
    expect(report?.scroll).toMatchObject({ stats: { frames: 5, maxMs: 33 } });
  });

  it.each([
    ["a press before it", 130, 100 + 4 * 16 - 130],
    ["no press", null, undefined],
  ] as const)("times the list from the user's last press with %s", async (_name, pressed, expected) => {
    const page = fakePage((frame) => 100 + frame * 16);
    page.env.lastInput = () => pressed;
    const done = measure(parseRequest(`{"first":".item"}`)!, "main", page.env);
    await page.run(8, (frame) => {
      if (frame === 3) page.elements.set(".item", laidOut({ width: 100, height: 20 }));
    });
    const report = await done;
    expect(report?.firstPaintMs).toBe(100 + 4 * 16);
    expect(report?.afterInputMs).toBe(expected);
  });

  it("gives the painted frame on the system's clock when it knows navigation start's", async () => {
    const page = fakePage((frame) => 100 + frame * 16);
    page.env.origin = () => 1_700_000_000_000.5;
    const done = measure(parseRequest(`{"first":".item"}`)!, "main", page.env);
    await page.run(8, (frame) => {
      if (frame === 3) page.elements.set(".item", laidOut({ width: 100, height: 20 }));
    });
    expect((await done)?.paintedAtMs).toBe(1_700_000_000_000.5 + 100 + 4 * 16);
  });

  it("reports the steps the page marked before the paint, and none when it marked none", async () => {
    const page = fakePage((frame) => 100 + frame * 16);
    page.elements.set(".item", laidOut({ width: 100, height: 20 }));
    page.env.steps = () => [
      { name: "script", startTime: 41.234 },
      { name: "backend-ready", startTime: 87.5 },
    ];
    const done = measure(parseRequest(`{"first":".item"}`)!, "main", page.env);
    await page.run(3);
    expect((await done)?.steps).toEqual({ script: 41.23, "backend-ready": 87.5 });

    const bare = fakePage((frame) => frame * 16);
    bare.elements.set(".item", laidOut({ width: 100, height: 20 }));
    bare.env.steps = () => [];
    const plain = measure(parseRequest(`{"first":".item"}`)!, "main", bare.env);
    await bare.run(3);
    expect(await plain).not.toHaveProperty("steps");
  });

  it("reports a list that never appears, without scrolling", async () => {
    const page = fakePage((frame) => frame * 100);
    const done = measure(parseRequest(`{"first":".item","scroll":".list","timeout":1000}`)!, "main", page.env);
    await page.run(15);
    expect(await done).toEqual({ window: "main", first: ".item", firstPaintMs: null });
    expect(page.lines).toHaveLength(1);
  });

  it.each([
    ["missing", undefined, "not found"],
    ["too short to scroll", { height: 300, client: 400 }, "not scrollable"],
  ] as const)("reports a scrolling element that is %s", async (_name, scroll, error) => {
    const page = fakePage((frame) => frame * 16);
    page.elements.set(".item", laidOut({ width: 10, height: 10 }));
    if (scroll) page.elements.set(".list", laidOut({ width: 10, height: 10 }, scroll));
    const done = measure(parseRequest(`{"first":".item","scroll":".list"}`)!, "clipboard", page.env);
    await page.run(5);
    expect((await done)?.scroll).toEqual({ selector: ".list", error });
  });

  it("scrolls only once the step asked for is marked and the settling frames have passed", async () => {
    const page = fakePage((frame) => frame * 16);
    const marked: { name: string; startTime: number }[] = [];
    page.env.steps = () => marked;
    page.elements.set(".item", laidOut({ width: 10, height: 10 }));
    const list = laidOut({ width: 10, height: 400 }, { height: 100_000, client: 400 });
    page.elements.set(".list", list);
    const done = measure(parseRequest(`{"first":".item","scroll":".list","frames":3,"step":40,"after":"rows-in","settle":2}`)!, "main", page.env);
    const scrolledAt: number[] = [];
    await page.run(30, (frame) => {
      // The last rows are in at frame 10: nothing scrolls before that and
      // the two frames after it.
      if (frame === 10) marked.push({ name: "rows-in", startTime: frame * 16 });
      if (list.scrollTop > 0 && scrolledAt.length === 0) scrolledAt.push(frame);
    });
    const report = await done;
    expect(scrolledAt[0]).toBe(14);
    expect(report?.firstPaintMs).toBe(16);
    // Painted at frame 1; the step found at frame 10, then 2 frames more.
    expect(report?.settledMs).toBe(12 * 16 - 16);
    expect(report?.scroll).toMatchObject({ stats: { frames: 3 } });
  });

  it("reports the longest frame between the paint and the scrolling, and the steps marked in that time", async () => {
    // Frame 6 comes 300 ms after frame 5: the page was held as the rest came in.
    const page = fakePage((frame) => frame * 16 + (frame >= 6 ? 284 : 0));
    const marked = [{ name: "script", startTime: 5 }];
    page.env.steps = () => marked;
    page.elements.set(".item", laidOut({ width: 10, height: 10 }));
    page.elements.set(".list", laidOut({ width: 10, height: 400 }, { height: 100_000, client: 400 }));
    const done = measure(parseRequest(`{"first":".item","scroll":".list","frames":3,"step":40,"after":"rows-built","settle":2}`)!, "main", page.env);
    await page.run(30, (frame) => {
      if (frame === 4) marked.push({ name: "rows-answer", startTime: 60 });
      if (frame === 8) marked.push({ name: "rows-built", startTime: 400 });
    });
    const report = await done;
    expect(report?.steps).toEqual({ script: 5 });
    expect(report?.settling).toEqual({ longestFrameMs: 300, steps: { "rows-answer": 60, "rows-built": 400 } });
    // Frames after scrolling began do not count: a scroll with no settling reports none.
    const bare = fakePage((frame) => frame * 16);
    bare.elements.set(".item", laidOut({ width: 10, height: 10 }));
    bare.elements.set(".list", laidOut({ width: 10, height: 400 }, { height: 100_000, client: 400 }));
    const plain = measure(parseRequest(`{"first":".item","scroll":".list","frames":3}`)!, "main", bare.env);
    await bare.run(10);
    expect(await plain).not.toHaveProperty("settling");
  });

  it("reports what the scrolling frames cost when the page can time them, one timing a frame", async () => {
    const page = fakePage((frame) => frame * 16);
    page.elements.set(".item", laidOut({ width: 10, height: 10 }));
    const list = laidOut({ width: 10, height: 400 }, { height: 100_000, client: 400 });
    page.elements.set(".list", list);
    const timed: Element[] = [];
    let frames = 0;
    const stats = { frames: 4, meanMs: 2, p95Ms: 3, maxMs: 3 };
    page.env.costs = (element) => {
      timed.push(element);
      return { frame: () => void ++frames, done: () => ({ scriptMs: stats, renderMs: stats }) };
    };
    const done = measure(parseRequest(`{"first":".item","scroll":".list","frames":4}`)!, "main", page.env);
    await page.run(12);
    const report = await done;
    expect(timed).toEqual([list]);
    expect(frames).toBe(4);
    expect(report?.costs).toEqual({ scriptMs: stats, renderMs: stats });
    expect(report?.slowest).toBeUndefined();
  });

  it("says what held the slowest scrolling frame when the timing kept each frame", async () => {
    // Frames every 16 ms, and one 200 ms late: the last of four scrolling frames waits for it.
    const page = fakePage((frame) => frame * 16 + (frame >= 6 ? 200 : 0));
    page.elements.set(".item", laidOut({ width: 10, height: 10 }));
    page.elements.set(".list", laidOut({ width: 10, height: 400 }, { height: 100_000, client: 400 }));
    const stats = { frames: 4, meanMs: 2, p95Ms: 3, maxMs: 3 };
    page.env.costs = () => ({
      frame: () => {},
      done: () => ({
        scriptMs: stats,
        renderMs: stats,
        frames: { starts: [32, 48, 64, 80], scriptMs: [1, 1, 1, 1], renderMs: [2, 2, 2, 9], held: [{ from: 90, to: 270 }] },
      }),
    });
    const done = measure(parseRequest(`{"first":".item","scroll":".list","frames":4}`)!, "main", page.env);
    await page.run(14);
    const report = await done;
    expect(report?.costs).toEqual({ scriptMs: stats, renderMs: stats });
    expect(report?.slowest).toEqual({ frame: 3, intervalMs: 216, scriptMs: 1, renderMs: 9, heldMs: 180 });
  });

  it("reports a step that never comes instead of scrolling while the rows arrive", async () => {
    const page = fakePage((frame) => frame * 100);
    page.env.steps = () => [{ name: "other", startTime: 1 }];
    page.elements.set(".item", laidOut({ width: 10, height: 10 }));
    const list = laidOut({ width: 10, height: 400 }, { height: 100_000, client: 400 });
    page.elements.set(".list", list);
    const done = measure(parseRequest(`{"first":".item","scroll":".list","after":"rows-in","timeout":1000}`)!, "main", page.env);
    await page.run(30);
    expect((await done)?.scroll).toEqual({ selector: ".list", error: "step not reached" });
    expect(list.scrollTop).toBe(0);
  });

  it("leaves the pages of other windows alone", async () => {
    const page = fakePage((frame) => frame);
    expect(await measure(parseRequest(`{"first":".item","window":"clipboard"}`)!, "main", page.env)).toBeNull();
    expect(page.lines).toEqual([]);
  });
});

describe("startPageTimeline", () => {
  afterEach(() => {
    delete window.__TAVREL__;
  });

  it("does nothing, and logs nothing, unless the shell asked", () => {
    const info = vi.spyOn(console, "info");
    const frame = vi.spyOn(window, "requestAnimationFrame");
    window.__TAVREL__ = { invoke: vi.fn(), listen: vi.fn(), emit: vi.fn(), emitTo: vi.fn() };
    startPageTimeline("main");
    expect(frame).not.toHaveBeenCalled();
    expect(info).not.toHaveBeenCalled();
  });

  it("measures on the page's own frames when asked", () => {
    const frame = vi.spyOn(window, "requestAnimationFrame").mockImplementation(() => 0);
    window.__TAVREL__ = Object.assign(
      { invoke: vi.fn(), listen: vi.fn(), emit: vi.fn(), emitTo: vi.fn() },
      { pageTimeline: `{"first":".item"}` },
    );
    startPageTimeline("main");
    expect(frame).toHaveBeenCalledTimes(1);
  });
});
