// The sanitiser's tables run in whichever engine loads this script: the
// program's own web engine, driven by a test over WebDriver, parses markup as
// the windows do, which jsdom does not. Each case that does not hold is one
// entry of the outcome, with what came out and why it is wrong.
import { cleanHtml } from "../../html/sanitize";
import { BYPASSES, CLEANED, problems, STORED } from "../../html/sanitizeCases";

export interface Failure {
  table: string;
  name: string;
  got: string;
  why: string;
}

export interface Outcome {
  engine: string;
  cases: number;
  failures: Failure[];
}

export function run(): Outcome {
  const failures: Failure[] = [];
  const fail = (table: string, name: string, got: string, why: string) => failures.push({ table, name, got, why });
  for (const [name, html, expected] of CLEANED) {
    const got = cleanHtml(html);
    if (got !== expected) fail("cleaned", name, got, `expected ${expected}`);
  }
  for (const [name, html] of BYPASSES) {
    const got = cleanHtml(html);
    const found = problems(got);
    if (found.length > 0) fail("bypasses", name, got, found.join("; "));
    const again = cleanHtml(got);
    if (again !== got) fail("bypasses", name, got, `cleaned again: ${again}`);
  }
  for (const [name, stored] of STORED) {
    const got = cleanHtml(stored);
    if (got !== stored) fail("stored", name, got, "changed on reading back");
  }
  return { engine: navigator.userAgent, cases: CLEANED.length + BYPASSES.length + STORED.length, failures };
}
