import { describe, expect, it } from "vitest";
import { act, fireEvent, screen } from "@testing-library/react";
import { type FakeBridge, type Handler } from "../../test/fakeBridge";
import { watchPages } from "../../test/pageHarness";
import { openPanel } from "../../test/panelHarness";

const rejections = watchPages();

const bound: Record<string, Handler> = {
  fillin_window_ready: () => null,
  fillin_form_shown: () => null,
  submit_fillin: () => null,
  submit_fillin_copy_only: () => null,
  cancel_fillin: () => null,
  set_fillin_stay_open_on_blur: () => null,
  get_config: () => ({ fillinStayOpenOnBlur: false, customRuntimes: [] }),
};

const request = {
  requestId: "r7",
  content: "Dear %filltext&name=who%, %fillmenu&name=tone&default=warm&options=cold&options=warm% %fillcheck&name=ps&default=P.S.%",
  env: "plain",
  variables: [
    { varType: "text", name: "who", raw: "%filltext&name=who%", default: "" },
    { varType: "menu", name: "tone", raw: "%fillmenu&name=tone&default=warm&options=cold&options=warm%", default: "warm", options: ["cold", "warm"] },
    { varType: "check", name: "ps", raw: "%fillcheck&name=ps&default=P.S.%", default: "P.S.", isCheck: false },
  ],
};

const open = (handlers: Record<string, Handler>, label = "fillin") => openPanel("#/fillin", label, handlers, "fillin_window_ready");

const fire = (bridge: FakeBridge, event: string, payload: unknown) => act(async () => bridge.fire(event, payload));

describe("the fill-in page", () => {
  it("shows its not-available state when the back end binds nothing", async () => {
    await open({});
    const state = await screen.findByRole("note");
    expect(state.getAttribute("data-state")).toBe("not-available");
    expect(state.getAttribute("data-command")).toBe("fillin_window_ready");
    expect(rejections).toEqual([]);
  });

  it("shows the fields with their first values, previews and submits what was typed", async () => {
    const bridge = await open(bound);
    await fire(bridge, "fillin-request", request);
    const who = await screen.findByLabelText("who");
    expect((who as HTMLInputElement).value).toBe("");
    expect((screen.getByLabelText("tone") as HTMLSelectElement).value).toBe("warm");
    expect((screen.getByLabelText("P.S.") as HTMLInputElement).checked).toBe(false);
    expect(document.activeElement).toBe(who);

    fireEvent.change(who, { target: { value: "Ann" } });
    fireEvent.click(screen.getByLabelText("P.S."));
    expect(screen.getByRole("region", { name: "Preview" }).textContent).toBe("Dear Ann, warm P.S.");

    await act(async () => {
      fireEvent.keyDown(who, { key: "Enter", ctrlKey: true });
    });
    const submitted = bridge.calls.find((c) => c.cmd === "submit_fillin")!.args;
    expect(submitted.requestId).toBe("r7");
    expect(submitted.variables).toMatchObject([{ name: "who", value: "Ann" }, { name: "tone", value: "warm" }, { name: "ps", isCheck: true }]);
    // The form is cleared for the next request.
    expect(await screen.findByText("Waiting for a snippet to fill in.")).toBeTruthy();
    expect(rejections).toEqual([]);
  });

  it("a copy-only request is answered by the copy-only command; Escape cancels the next one", async () => {
    const bridge = await open(bound);
    await fire(bridge, "fillin-request-copy-only", request);
    await act(async () => {
      fireEvent.click(await screen.findByRole("button", { name: "Copy" }));
    });
    expect(bridge.count("submit_fillin_copy_only")).toBe(1);
    expect(bridge.count("submit_fillin")).toBe(0);

    await fire(bridge, "fillin-request", { ...request, requestId: "r8" });
    await act(async () => {
      fireEvent.keyDown(await screen.findByLabelText("who"), { key: "Escape" });
    });
    expect(bridge.calls.at(-1)).toEqual({ cmd: "cancel_fillin", args: { requestId: "r8" } });
  });

  it("dictated text goes to the first empty text field", async () => {
    const bridge = await open(bound);
    await fire(bridge, "fillin-request", request);
    await fire(bridge, "voice:fillin-text", { text: "Bob" });
    expect(((await screen.findByLabelText("who")) as HTMLInputElement).value).toBe("Bob");
  });

  it("a refused submit keeps the form and says why", async () => {
    const bridge = await open({ ...bound, submit_fillin: () => Promise.reject("no pending request") });
    await fire(bridge, "fillin-request", request);
    await act(async () => {
      fireEvent.click(await screen.findByRole("button", { name: "Insert" }));
    });
    expect((await screen.findByRole("alert")).textContent).toBe("no pending request");
    expect(screen.getByLabelText("who")).toBeTruthy();
    expect(rejections).toEqual([]);
  });

  describe("the run button", () => {
    const code = { ...request, env: "python", content: "print('%filltext&name=who%')" };

    it("runs the rendered code in the fill-in window and shows not-available when unbound", async () => {
      const bridge = await open(bound);
      await fire(bridge, "fillin-request", code);
      fireEvent.change(await screen.findByLabelText("who"), { target: { value: "hi" } });
      await act(async () => {
        fireEvent.click(screen.getByRole("button", { name: "Run" }));
      });
      expect(bridge.calls.at(-1)).toEqual({ cmd: "plugin:code|run_code", args: { env: "python", content: "print('hi')", customRuntimes: [] } });
      expect((await screen.findByRole("note")).getAttribute("data-command")).toBe("plugin:code|run_code");
      expect(rejections).toEqual([]);
    });

    it("shows the output of a bound runner", async () => {
      const bridge = await open({ ...bound, "plugin:code|run_code": () => "hi\n" });
      await fire(bridge, "fillin-request", code);
      await act(async () => {
        fireEvent.click(await screen.findByRole("button", { name: "Run" }));
      });
      expect((await screen.findByLabelText("Output")).textContent).toBe("hi\n");
    });

    it("is not offered when the form is shown in any other window", async () => {
      const bridge = await open({ ...bound, "plugin:code|run_code": () => "ran" }, "main");
      await fire(bridge, "fillin-request", code);
      await screen.findByLabelText("who");
      expect(screen.queryByRole("button", { name: "Run" })).toBeNull();
    });
  });
});
