// What the type check refuses of a page's call. Each marked line must stay
// an error: were the bridge to take any name or any arguments again, the
// marks would be unused and the type check would fail.
import { describe, expect, it } from "vitest";
import { invoke, request } from "./bridge";

describe("the bridge's types", () => {
  it("refuse the calls the bindings do not take", () => {
    const calls = async () => {
      // @ts-expect-error a command the registry does not have
      await invoke("get_confg");
      // @ts-expect-error a misspelt argument
      await invoke("get_group", { kye: "g1" });
      // @ts-expect-error an argument of the wrong type
      await request("set_minimize", { minimize: "yes" });
      // @ts-expect-error a required argument left out
      await invoke("get_group");
      // @ts-expect-error an answer read as what it is not
      const title: string = await invoke("get_group", { key: "g1" });
      // @ts-expect-error the answer type of a typed command is the binding's, not the caller's
      await invoke<string>("get_config");
      return title;
    };
    expect(calls).toBeTypeOf("function");
  });
});
