import { describe, expect, it } from "vitest";
import type { Config } from "../../../settings/configStore";
import { conflictOf, cutText, laneActions, offeredVersion, progressPercent, syncCall, syncLane, trayNotice } from "./rules";

describe("the sync lane follows the back end's rule", () => {
  const webdav = { webdavEnabled: true, webdavUrl: "https://dav", webdavUsername: "u", webdavPassword: "p" };
  it.each([
    ["no settings", null, null],
    ["local account", { accountType: "local" }, null],
    ["code host with its token", { accountType: "github", githubToken: "t" }, "gist"],
    ["code host with an empty token still counts", { accountType: "gitlab", gitlabToken: "" }, "gist"],
    ["code host without its token", { accountType: "gitee", githubToken: "t" }, null],
    ["code host wins over WebDAV", { accountType: "github", githubToken: "t", ...webdav }, "gist"],
    ["complete WebDAV", webdav, "webdav"],
    ["WebDAV switched off", { ...webdav, webdavEnabled: false }, null],
    ["WebDAV without a password", { ...webdav, webdavPassword: undefined }, null],
    ["cloud sign-in", { cloudToken: "x" }, "cloud"],
    ["empty cloud token", { cloudToken: "" }, null],
  ])("%s", (_name, config, lane) => {
    expect(syncLane(config as Partial<Config> | null)).toBe(lane);
  });

  it("offers uploads on the cloud lane only while personal sync is on", () => {
    expect(laneActions("cloud", { cloudToken: "x" })).toEqual(["full"]);
    expect(laneActions("cloud", { cloudToken: "x", cloudPersonalSyncEnabled: true, cloudPersonalSyncConfirmed: true })).toEqual([
      "push",
      "pull",
      "full",
    ]);
    expect(laneActions(null, {})).toEqual([]);
  });

  it("runs a full WebDAV sync as the smart sync that reports conflicts, and a user's cloud sync as forced", () => {
    expect(syncCall("webdav", "full")).toEqual({ command: "start_sync", args: {} });
    expect(syncCall("cloud", "full")).toEqual({ command: "cloud_sync_now", args: { opportunistic: false } });
    expect(syncCall("gist", "full")).toEqual({ command: "sync_full", args: {} });
    expect(syncCall("webdav", "push").command).toBe("sync_push");
    expect(syncCall("gist", "pull").command).toBe("sync_pull");
  });

  it("finds a conflict only where the answer carries one", () => {
    expect(conflictOf({ success: false, conflict: { localTimestamp: 1 } })).toEqual({ localTimestamp: 1 });
    expect(conflictOf({ success: true, message: "ok" })).toBeNull();
    expect(conflictOf(null)).toBeNull();
  });
});

describe("tray sync results", () => {
  it("cuts a tray error to 200 characters without splitting a character", () => {
    const long = "é".repeat(150) + "😀".repeat(100);
    const notice = trayNotice("sync-error", { source: "tray", message: long });
    expect(notice?.kind).toBe("error");
    const message = notice?.kind === "error" ? notice.message : "";
    expect(Array.from(message)).toHaveLength(200);
    expect(message.endsWith("😀")).toBe(true);
    expect(cutText("short", 200)).toBe("short");
  });

  it("ignores runs the tray did not start", () => {
    expect(trayNotice("sync-error", { source: "tvlcloud-auto", message: "x" })).toBeNull();
    expect(trayNotice("sync-completed", { action: "push" })).toBeNull();
    expect(trayNotice("sync-completed", "tray")).toBeNull();
  });

  it.each([
    ["push", "push"],
    ["pull", "pull"],
    ["sync", "full"],
    [undefined, "full"],
  ])("reads the tray's action %s as %s", (action, shown) => {
    expect(trayNotice("sync-completed", { source: "tray", action })).toEqual({ kind: "completed", action: shown });
  });
});

describe("update progress and offer", () => {
  it.each([
    [{ data: 0 }, 0],
    [{ data: 0.456 }, 46],
    [{ data: 0.999 }, 100],
    [{ data: 1 }, 100],
    [{ data: 1.2 }, 100],
    [{ data: -0.1 }, 0],
    [{ data: "0.5" }, null],
    [{}, null],
    [null, null],
  ])("progress %j reads as %s", (payload, percent) => {
    expect(progressPercent(payload)).toBe(percent);
  });

  it("offers a version only when the check found one", () => {
    expect(offeredVersion([true, "2.1.0", "notes"])).toBe("2.1.0");
    expect(offeredVersion([false, "", ""])).toBeNull();
    expect(offeredVersion({ available: true })).toBeNull();
  });
});
