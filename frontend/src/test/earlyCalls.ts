// The calls the window's page makes as it starts, before its script runs:
// the inline script of index.html, run here as the web view runs it.
import page from "../../index.html?raw";

const scripts = Array.from(page.matchAll(/<script>([\s\S]*?)<\/script>/g), (m) => m[1]!);
const early = scripts.find((text) => text.includes("__TAVREL_EARLY__"));

/** Runs the page's early calls against the bridge installed now, at the current address. */
export function runEarlyCalls(): void {
  if (early === undefined) throw new Error("index.html has no script of early calls");
  new Function(early)();
}

/** Lets the answers of the early calls arrive. */
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
