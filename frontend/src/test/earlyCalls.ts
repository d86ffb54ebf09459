// The calls the window's page makes as it starts, before its script runs:
// the inline script of index.html, run here as the web view runs it.
import page from "../../index.html?raw";
import { withPageFiles } from "../boot/pageFiles";

const scripts = Array.from(page.matchAll(/<script>([\s\S]*?)<\/script>/g), (m) => m[1]!);
const early = scripts.find((text) => text.includes("__TAVREL_EARLY__"));

/**
 * Runs the page's early calls against the bridge installed now, at the
 * current address, with the page files a build would have written in.
 */
export function runEarlyCalls(files: readonly string[] = []): void {
  if (early === undefined) throw new Error("index.html has no script of early calls");
  new Function(withPageFiles(early, files))();
}

/** Lets the answers of the early calls arrive. */
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
