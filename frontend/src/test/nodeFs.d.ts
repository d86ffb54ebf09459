// The one function of Node's file system the tests use, for the type check
// (the front end is built without Node's types).
declare module "node:fs" {
  export function readFileSync(path: URL, encoding: "utf8"): string;
}
