// The commands the pages name that have no body yet in this build: each
// answers "not implemented", which the page shows as the feature not being
// available (components/unavailable.ts). One name a line, in name order.
// A command bound since is taken out (commands.test.ts says which), as it
// is from the README's "Commands without a body", which lists every
// unbound command, named by a page or not.
import type { CommandName } from "./bridge";

export const NOT_BUILT: readonly CommandName[] = [
];
