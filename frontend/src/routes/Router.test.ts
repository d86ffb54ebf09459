import { describe, expect, it } from "vitest";
import { pageFor } from "./Router";
import { ROUTES } from "./routes";

describe("the router's pages", () => {
  it.each(ROUTES.map((r) => r.path))("%s has its page", (path) => {
    expect(pageFor(path)).not.toBeNull();
  });

  it("a path outside the table has none", () => {
    expect(pageFor("/nowhere")).toBeNull();
  });
});
