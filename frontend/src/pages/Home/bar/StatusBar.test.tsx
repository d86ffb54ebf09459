import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { watchPages } from "../../../test/pageHarness";
import { pending, renderPart, settle, until } from "../../../test/homeHarness";
import { dateTimeText } from "../../../i18n/dates";
import { StatusBar } from "./StatusBar";
import { UPDATE_CHECK_DELAY_MS } from "./UpdateOffer";

const rejections = watchPages();
beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

const webdav = {
  accountType: "local",
  webdavEnabled: true,
  webdavUrl: "https://dav.example/lib",
  webdavUsername: "me",
  webdavPassword: "secret",
};
const bar = () => document.querySelector(".tvl-statusbar")!;

describe("against a back end that binds nothing", () => {
  it("shows each part's not-available state and leaves no rejection", async () => {
    await renderPart(<StatusBar />);
    await until(() => expect(bar().querySelectorAll('[data-state="not-available"]').length).toBeGreaterThanOrEqual(2));
    expect(bar().querySelector(".tvl-bar-sync [data-state=not-available]")).not.toBeNull();
    expect(bar().textContent).toContain("Keyboard service: not available yet");
    fireEvent.click(bar().querySelector('[data-bar="feedback"]')!);
    await until(() => expect(bar().querySelector('.tvl-bar-feedback [data-state="not-available"]')).not.toBeNull());
    expect(rejections).toEqual([]);
  });
});

describe("sync", () => {
  it("opens the conflict dialog instead of reporting success when a full WebDAV sync meets a conflict", async () => {
    const conflict = {
      localTimestamp: 1_700_000_000_000,
      remoteTimestamp: 1_700_000_100_000,
      localMachineId: "a0a0",
      remoteMachineId: "b1b1",
      local: { groups: 2, snippets: 3, lastChange: "2026-01-05T10:00:00Z" },
      remote: { groups: 0, snippets: 1, lastChange: "" },
    };
    const bridge = await renderPart(<StatusBar />, {
      get_config: () => webdav,
      get_sync_logs: () => [],
      is_keyboard_running: () => true,
      start_sync: () => ({ success: false, action: "conflict", message: "Conflict detected", conflict }),
      resolve_webdav_conflict: () => ({ success: true, action: "upload", message: "Uploaded local library" }),
    });
    await until(() => expect(bar().querySelector('[data-sync="full"]')).not.toBeNull());
    expect(bar().querySelector(".tvl-bar-sync")?.getAttribute("data-lane")).toBe("webdav");
    fireEvent.click(bar().querySelector('[data-sync="full"]')!);
    await until(() => expect(screen.getByRole("dialog", { name: /changed on both sides/ })).toBeTruthy());
    expect(bridge.calls.find((c) => c.cmd === "start_sync")).toBeTruthy();
    expect(bar().querySelector("[data-notice]")).toBeNull();
    // Each side in words, not by its machine's id; the merge says what it brings back.
    const local = document.querySelector('[data-side="local"]')?.textContent ?? "";
    expect(local).toMatch(/^3 snippets in 2 groups, last changed \S/);
    expect(document.querySelector('[data-side="remote"]')?.textContent).toBe("1 snippet");
    expect(document.querySelector(".tvl-conflict")?.textContent).not.toMatch(/a0a0|b1b1/);
    expect(document.querySelector(".tvl-conflict")?.textContent).toContain("snippets deleted on one side come back");

    fireEvent.click(document.querySelector('[data-resolution="keepLocal"]')!);
    await until(() => expect(bar().querySelector('[data-notice="ok"]')?.textContent).toBe("Uploaded local library"));
    expect(bridge.calls.find((c) => c.cmd === "resolve_webdav_conflict")?.args).toEqual({ resolution: "keepLocal" });
    expect(document.querySelector(".tvl-conflict")).toBeNull();
    expect(rejections).toEqual([]);
  });

  it.each([
    [{ remoteEmpty: true }, /holds no library/, "Empty this computer's library"],
    [{}, /changed on both sides/, "Keep the back-up"],
  ])("names what keeping the back-up does for a conflict with %o", async (marks, title, keepRemote) => {
    const conflict = { localTimestamp: 1_700_000_000_000, remoteTimestamp: 1_700_000_100_000, ...marks };
    await renderPart(<StatusBar />, {
      get_config: () => webdav,
      get_sync_logs: () => [],
      start_sync: () => ({ success: false, action: "conflict", message: "Conflict detected", conflict }),
    });
    await until(() => expect(bar().querySelector('[data-sync="full"]')).not.toBeNull());
    fireEvent.click(bar().querySelector('[data-sync="full"]')!);
    await until(() => expect(screen.getByRole("dialog", { name: title })).toBeTruthy());
    expect(document.querySelector('[data-resolution="keepRemote"]')?.textContent).toBe(keepRemote);
    expect(document.querySelector('[data-resolution="keepLocal"]')?.textContent).toBe("Keep this computer's library");
    expect(rejections).toEqual([]);
  });

  it("reports a sync that fails without a conflict as a failure", async () => {
    await renderPart(<StatusBar />, {
      get_config: () => ({ accountType: "github", githubToken: "t" }),
      get_sync_logs: () => [],
      sync_push: () => ({ success: false, action: "push", message: "rate limited" }),
    });
    await until(() => expect(bar().querySelector('[data-sync="push"]')).not.toBeNull());
    fireEvent.click(bar().querySelector('[data-sync="push"]')!);
    await until(() => expect(bar().querySelector('[data-notice="error"]')?.textContent).toBe("Sync failed: rate limited"));
  });

  it("shows an unbound sync command's not-available state when its button is used", async () => {
    await renderPart(<StatusBar />, { get_config: () => ({ cloudToken: "tok" }), get_sync_logs: () => [] });
    await until(() => expect(bar().querySelector('[data-sync="full"]')).not.toBeNull());
    fireEvent.click(bar().querySelector('[data-sync="full"]')!);
    await until(() => expect(bar().querySelector('.tvl-bar-sync [data-state="not-available"]')?.getAttribute("data-command")).toBe("cloud_sync_now"));
    expect(rejections).toEqual([]);
  });

  it.each([
    ["push-snippet", "sync_push_snippet", "Upload this snippet"],
    ["pull-snippet", "sync_pull_snippet", "Download this snippet"],
  ])("syncs only the open snippet with %s", async (id, command, label) => {
    const bridge = await renderPart(<StatusBar snippetKey="snip-1" />, {
      get_config: () => webdav,
      get_sync_logs: () => [],
      [command]: () => ({ success: true, action: id, message: "1 snippet synced" }),
    });
    await until(() => expect(screen.getByRole("button", { name: label })).toBeTruthy());
    fireEvent.click(screen.getByRole("button", { name: label }));
    await until(() => expect(bar().querySelector('[data-notice="ok"]')?.textContent).toBe("1 snippet synced"));
    expect(bridge.calls.filter((c) => c.cmd === command).map((c) => c.args)).toEqual([{ snippetKey: "snip-1" }]);
    // The run is logged like any other: the history is read again.
    expect(bridge.count("get_sync_logs")).toBe(2);
  });

  it("offers snippet sync only with a snippet open and a lane, and says when it is not available", async () => {
    await renderPart(<StatusBar />, { get_config: () => webdav, get_sync_logs: () => [] });
    await until(() => expect(bar().querySelector('[data-sync="full"]')).not.toBeNull());
    expect(bar().querySelector('[data-sync="push-snippet"]')).toBeNull();
    cleanup();

    await renderPart(<StatusBar snippetKey="snip-1" />, { get_config: () => ({ accountType: "local" }), get_sync_logs: () => [] });
    await until(() => expect(bar().querySelector(".tvl-bar-sync")?.getAttribute("data-lane")).toBe("none"));
    expect(bar().querySelector('[data-sync="pull-snippet"]')).toBeNull();
    cleanup();

    await renderPart(<StatusBar snippetKey="snip-1" />, { get_config: () => webdav, get_sync_logs: () => [] });
    await until(() => expect(bar().querySelector('[data-sync="pull-snippet"]')).not.toBeNull());
    fireEvent.click(bar().querySelector('[data-sync="pull-snippet"]')!);
    await until(() => expect(bar().querySelector('.tvl-bar-sync [data-state="not-available"]')?.getAttribute("data-command")).toBe("sync_pull_snippet"));
    expect(rejections).toEqual([]);
  });

  it("shows a tray sync error cut to 200 characters, and only the tray's", async () => {
    const bridge = await renderPart(<StatusBar />, { get_config: () => webdav, get_sync_logs: () => [] });
    await until(() => expect(bridge.listeners("sync-error")).toBe(1));
    act(() => bridge.fire("sync-error", { source: "tvlcloud-auto", message: "not for the bar" }));
    await settle();
    expect(bar().querySelector("[data-notice]")).toBeNull();

    act(() => bridge.fire("sync-error", { source: "tray", message: "x".repeat(500) }));
    const shown = await vi.waitFor(() => {
      const text = bar().querySelector('[data-notice="error"]')?.textContent;
      expect(text).toBeTruthy();
      return text!;
    });
    expect(shown).toBe(`Sync from the tray failed: ${"x".repeat(200)}`);

    act(() => bridge.fire("sync-completed", { source: "tray", action: "pull", success: true }));
    await until(() => expect(bar().querySelector('[data-notice="ok"]')?.textContent).toBe("Download from the tray finished."));
  });

  it("shows the latest outcome alone, in a sentence, and names the last run that worked", async () => {
    const worked = 1_700_000_000_000;
    const logs = [
      { id: "sync_log_3", timestamp: worked + 120_000, action: "sync", status: "conflict", message: "Conflict detected" },
      { id: "sync_log_2", timestamp: worked + 60_000, action: "sync", status: "error", message: "WebDAV error: 507 - <!DOCTYPE HTML PUBLIC><html>" },
      { id: "sync_log_1", timestamp: worked, action: "sync", status: "success", message: "Backup uploaded successfully" },
    ];
    const bridge = await renderPart(<StatusBar />, {
      get_config: () => webdav,
      get_sync_logs: () => logs,
      start_sync: () => {
        throw "HTTP error: Failed to connect to 127.0.0.1 port 18237 after 0 ms: Couldn't connect to server";
      },
    });
    const last = await vi.waitFor(() => screen.getByRole("button", { name: /^Last sync/ }));
    expect(last.textContent).toBe(`Last sync ${dateTimeText(worked)}`);

    fireEvent.click(bar().querySelector('[data-sync="full"]')!);
    await until(() => expect(bar().querySelector('[data-notice="error"]')?.textContent).toBe("Sync failed: The WebDAV server is not reachable."));
    expect(bar().textContent).not.toContain("Failed to connect");

    // The tray's run that then works leaves its word alone in the bar.
    act(() => bridge.fire("sync-completed", { source: "tray", action: "sync", success: true, message: "ok" }));
    await until(() => expect(bar().querySelector('[data-notice="ok"]')?.textContent).toBe("Sync from the tray finished."));
    expect(bar().querySelectorAll("[role=alert], [data-state=error], [data-notice]")).toHaveLength(1);

    // A tray run whose report failed is not told as finished.
    act(() => bridge.fire("sync-completed", { source: "tray", action: "pull", success: false, message: "API error 503 None: <html>" }));
    await until(() =>
      expect(bar().querySelector('[data-notice="error"]')?.textContent).toBe(
        "Sync from the tray failed: The WebDAV server answered 503 Service Unavailable.",
      ),
    );
    expect(bar().querySelectorAll("[data-notice]")).toHaveLength(1);

    fireEvent.click(last);
    await until(() => expect(document.querySelector(".tvl-sync-history li[data-status=error]")?.textContent).toContain("The server's disk is full."));
    expect(document.querySelector(".tvl-sync-history")?.textContent).not.toContain("DOCTYPE");
  });

  it("asks here about a conflict the tray's sync met, and only the tray's", async () => {
    const conflict = { localTimestamp: 1, remoteTimestamp: 2, local: { groups: 0, snippets: 2, lastChange: "" }, remote: { groups: 0, snippets: 1, lastChange: "" } };
    const bridge = await renderPart(<StatusBar />, { get_config: () => webdav, get_sync_logs: () => [], resolve_webdav_conflict: () => ({ success: true, action: "download", message: "Backup restored successfully" }) });
    await until(() => expect(bridge.listeners("auto-sync-completed")).toBeGreaterThan(0));
    act(() => bridge.fire("auto-sync-completed", { source: "webdav-auto", action: "conflict", success: false, conflict }));
    await settle();
    expect(document.querySelector(".tvl-conflict")).toBeNull();
    act(() => bridge.fire("auto-sync-completed", { source: "tray", action: "conflict", success: false, conflict }));
    act(() => bridge.fire("sync-completed", { source: "tray", action: "conflict", success: false, conflict }));
    await until(() => expect(document.querySelector('[data-side="remote"]')?.textContent).toBe("1 snippet"));
    expect(bar().querySelector("[data-notice]")).toBeNull();
    fireEvent.click(document.querySelector('[data-resolution="keepRemote"]')!);
    await until(() => expect(bar().querySelector('[data-notice="ok"]')?.textContent).toBe("Backup restored successfully"));
  });

  it("reloads the history on the events that change it and clears it on request", async () => {
    let logs = [{ id: "sync_log_1", timestamp: 1_700_000_000_000, action: "sync", status: "success", message: "ok" }];
    const bridge = await renderPart(<StatusBar />, {
      get_config: () => webdav,
      get_sync_logs: () => logs,
      clear_sync_logs: () => {
        logs = [];
        return null;
      },
    });
    await until(() => expect(bridge.count("get_sync_logs")).toBe(1));
    expect(bridge.calls.find((c) => c.cmd === "get_sync_logs")?.args).toEqual({ limit: 20 });
    const changes = ["snippet-created", "snippet-deleted", "sync-completed", "account-type-changed", "auto-sync-completed", "auto-sync-error"];
    for (const [i, event] of changes.entries()) {
      act(() => bridge.fire(event, {}));
      await until(() => expect(bridge.count("get_sync_logs")).toBe(i + 2));
    }
    fireEvent.click(screen.getByRole("button", { name: /^Last sync/ }));
    fireEvent.click(screen.getByRole("button", { name: "Clear history" }));
    await until(() => expect(bridge.count("clear_sync_logs")).toBe(1));
    await until(() => expect(screen.getByText("No sync has run yet.")).toBeTruthy());
  });
});

describe("keyboard service", () => {
  it("offers to start a stopped service and shows it running afterwards", async () => {
    let running = false;
    const bridge = await renderPart(<StatusBar />, {
      is_keyboard_running: () => running,
      retry_keyboard_init: () => {
        running = true;
        return true;
      },
    });
    await until(() => expect(bar().querySelector('[data-keyboard="stopped"]')).not.toBeNull());
    fireEvent.click(screen.getByRole("button", { name: "Start again" }));
    await until(() => expect(bar().querySelector('[data-keyboard="running"]')).not.toBeNull());
    expect(bridge.count("retry_keyboard_init")).toBe(1);
  });

  it("says so when the service does not start", async () => {
    await renderPart(<StatusBar />, { is_keyboard_running: () => false, retry_keyboard_init: () => false });
    await until(() => expect(bar().querySelector('[data-keyboard="stopped"]')).not.toBeNull());
    fireEvent.click(screen.getByRole("button", { name: "Start again" }));
    await until(() => expect(bar().querySelector('[data-keyboard="stopped"] [role="alert"]')?.textContent).toContain("did not start"));
  });
});

describe("update offer", () => {
  afterEach(() => {
    vi.useRealTimers();
  });
  const advance = (ms: number) =>
    act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });

  it("checks ten seconds after start, then installs with a whole percentage and offers the restart", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const download = pending<null>();
    const bridge = await renderPart(<StatusBar />, {
      check_for_update: () => [true, "2.0.0", "notes"],
      download_and_install_update: () => download.promise,
      restart_app: () => null,
    });
    await advance(UPDATE_CHECK_DELAY_MS - 100);
    expect(bridge.count("check_for_update")).toBe(0);
    await advance(200);
    expect(bridge.count("check_for_update")).toBe(1);
    expect(bar().textContent).toContain("Version 2.0.0 is available.");

    fireEvent.click(bar().querySelector('[data-update="install"]')!);
    await advance(10);
    act(() => bridge.fire("selfupdate-progress", { data: 0.456 }));
    expect(bar().querySelector('[data-update="progress"]')?.textContent).toBe("Downloading the update: 46%");
    act(() => bridge.fire("selfupdate-progress", { data: 1 }));
    expect(bar().querySelector('[data-update="progress"]')?.textContent).toBe("Downloading the update: 100%");

    await act(async () => download.resolve(null));
    await advance(10);
    fireEvent.click(bar().querySelector('[data-update="restart"]')!);
    await advance(10);
    expect(bridge.count("restart_app")).toBe(1);
  });

  it("does not check in a build whose updates come from elsewhere", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const bridge = await renderPart(<StatusBar />, {
      get_distribution_info: () => ({ channel: "package", updaterEnabled: false }),
      check_for_update: () => [true, "2.0.0", ""],
    });
    await advance(UPDATE_CHECK_DELAY_MS * 2);
    expect(bridge.count("get_distribution_info")).toBe(1);
    expect(bridge.count("check_for_update")).toBe(0);
    expect(bar().querySelector(".tvl-bar-update")).toBeNull();
  });

  it("shows the check's not-available state when the updater is not bound", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await renderPart(<StatusBar />);
    await advance(UPDATE_CHECK_DELAY_MS + 10);
    expect(bar().textContent).toContain("Updates: not available yet");
    expect(rejections).toEqual([]);
  });
});

describe("expansion switch", () => {
  it("says expansion is off while it is switched off, and follows the switch's announcement", async () => {
    let enabled = false;
    const bridge = await renderPart(<StatusBar />, {
      get_config: () => ({ enableShortcut: enabled }),
      get_sync_logs: () => [],
      is_keyboard_running: () => true,
    });
    await until(() => expect(bar().querySelector(".tvl-bar-keyboard")?.textContent).toBe("Expansion off"));
    enabled = true;
    act(() => bridge.fire("config:changed", { scope: "general", keys: ["enableShortcut"] }));
    await until(() => expect(bar().querySelector(".tvl-bar-keyboard")?.textContent).toBe("Expansion on"));
  });
});
