// The command types the build writes from the bindings name exactly the
// registry's commands: a command added to or taken out of the registry
// without the types being written again is caught here, also where only
// the front end's checks run. So does the list of which commands have a
// body (`tavrel --list-commands`, written beside the types), against which
// every command the pages name either has a body or stands in the list of
// commands not built yet.
import { describe, expect, it } from "vitest";
import registry from "../../../src/commands/registry.txt?raw";
import commandList from "./commands.list?raw";
import { COMMAND_NAMES, type Commands } from "./commands";
import { NOT_BUILT } from "./notBuilt";

/** The registry's names: the first word of each line that starts with a letter. */
function registered(text: string): string[] {
  return text
    .split("\n")
    .filter((line) => /^[a-z]/.test(line))
    .map((line) => line.split(" ")[0]!);
}

/** `tavrel --list-commands`: each command's name and whether it has a body. */
function listed(text: string): Map<string, boolean> {
  const bodies = new Map<string, boolean>();
  for (const line of text.split("\n")) {
    const [name, kind, state] = line.split(" ");
    if (kind === "sync" || kind === "async") bodies.set(name!, state === "bound");
  }
  return bodies;
}

// Every module of the front end's own (the pages, their api modules and
// what they build on), as text; the tests and the generated types aside.
const SOURCES = import.meta.glob<string>(
  ["../**/*.{ts,tsx}", "!../**/*.test.{ts,tsx}", "!../test/**", "!./commands.ts"],
  { query: "?raw", import: "default", eager: true },
);

/**
 * The registered commands `text` names, in name order: in a string literal,
 * or in a template with a word put between two fixed parts
 * (`exchange_${host}_code` names every host's).
 */
export function namedIn(text: string, names: ReadonlySet<string>): string[] {
  const named = new Set<string>();
  for (const match of text.matchAll(/["'`]([a-z][a-z0-9]*(?:_[a-z0-9]+)+)["'`]/g)) {
    if (names.has(match[1]!)) named.add(match[1]!);
  }
  for (const match of text.matchAll(/`([a-z][a-z0-9_]*_)\$\{[^}`]+\}(_[a-z0-9_]*[a-z0-9])`/g)) {
    const pattern = new RegExp(`^${match[1]}[a-z0-9]+${match[2]}$`);
    for (const name of names) if (pattern.test(name)) named.add(name);
  }
  return [...named].sort();
}

// `COMMAND_NAMES` and the keys of `Commands` are one list.
type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
const namesAreTheKeys: Same<(typeof COMMAND_NAMES)[number], keyof Commands> = true;

describe("the generated command types", () => {
  it("name every registered command and no other", () => {
    expect(namesAreTheKeys).toBe(true);
    expect([...COMMAND_NAMES].sort()).toEqual(registered(registry).sort());
  });

  it("come with the list of bodies of the same registry", () => {
    expect([...listed(commandList).keys()].sort()).toEqual(registered(registry).sort());
  });
});

describe("the commands the pages name", () => {
  const bodies = listed(commandList);
  const names = new Set<string>(COMMAND_NAMES);
  const named = new Map<string, string[]>();
  for (const [file, text] of Object.entries(SOURCES)) {
    for (const name of namedIn(text, names)) named.set(name, [...(named.get(name) ?? []), file]);
  }

  it("are found where a page names them", () => {
    expect(namedIn(`invoke("get_config"); request('cloud_me'); "not_a_command"; "get_config"`, names)).toEqual([
      "cloud_me",
      "get_config",
    ]);
    expect(namedIn("request(`exchange_${host}_code`, { code }); `update_group_${string}`", names)).toEqual([
      "exchange_gitee_code",
      "exchange_github_code",
    ]);
    expect(named.get("get_config")?.length).toBeGreaterThan(0);
  });

  it("each have a body or stand in the list of commands not built yet", () => {
    const notBuilt = new Set<string>(NOT_BUILT);
    const missing = [...named.keys()].filter((name) => !bodies.get(name) && !notBuilt.has(name)).sort();
    expect(missing.map((name) => `${name} (${named.get(name)!.join(", ")})`)).toEqual([]);
  });

  it("not built yet are only those that have no body and a page names", () => {
    expect(NOT_BUILT.filter((name) => bodies.get(name))).toEqual([]);
    expect(NOT_BUILT.filter((name) => !named.has(name))).toEqual([]);
    expect([...NOT_BUILT]).toEqual([...NOT_BUILT].sort());
  });
});
