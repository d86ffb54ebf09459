// The command types the build writes from the bindings name exactly the
// registry's commands: a command added to or taken out of the registry
// without the types being written again is caught here, also where only
// the front end's checks run.
import { describe, expect, it } from "vitest";
import registry from "../../../src/commands/registry.txt?raw";
import { COMMAND_NAMES, type Commands } from "./commands";

/** The registry's names: the first word of each line that starts with a letter. */
function registered(text: string): string[] {
  return text
    .split("\n")
    .filter((line) => /^[a-z]/.test(line))
    .map((line) => line.split(" ")[0]!);
}

// `COMMAND_NAMES` and the keys of `Commands` are one list.
type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
const namesAreTheKeys: Same<(typeof COMMAND_NAMES)[number], keyof Commands> = true;

describe("the generated command types", () => {
  it("name every registered command and no other", () => {
    expect(namesAreTheKeys).toBe(true);
    expect([...COMMAND_NAMES].sort()).toEqual(registered(registry).sort());
  });
});
