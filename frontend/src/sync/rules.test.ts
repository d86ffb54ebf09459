import { describe, expect, it } from "vitest";
import { loadPageTexts, translate } from "../i18n/i18n";
import type { Config } from "../settings/configStore";
import {
  conflictOf,
  cutText,
  lastSuccess,
  laneActions,
  offeredVersion,
  progressPercent,
  syncCall,
  syncErrorSentence,
  syncLane,
  trayNotice,
} from "./rules";
import { SYNC_ERRORS } from "./syncErrorTable";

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

describe("sync errors read as sentences", () => {
  const page = '<!DOCTYPE HTML PUBLIC "-//IETF//DTD HTML 2.0//EN">\n<html><head><title>507 Insufficient Storage</title></head></html>';
  it.each([
    ["a refused connection", "webdav", "HTTP error: Failed to connect to 127.0.0.1 port 18237 after 0 ms: Couldn't connect to server", "The WebDAV server is not reachable."],
    ["a name that does not resolve", "gist", "HTTP error: Could not resolve host: api.example", "The code host is not reachable."],
    ["a time-out", "cloud", "HTTP error: Operation timed out after 30001 milliseconds", "The cloud service is not reachable."],
    ["a full disk with the server's page", "webdav", `WebDAV error: 507 - ${page}`, "The server's disk is full."],
    ["another status with a page", "webdav", "WebDAV error: 404 - <!DOCTYPE HTML PUBLIC><html>…", "The WebDAV server answered 404 Not Found."],
    ["the cloud's status without a code", "cloud", "API error 503 None: <html><body>down</body></html>", "The cloud service answered 503 Service Unavailable."],
    ["the cloud's bare status", "cloud", "API error 404 None", "The cloud service answered 404 Not Found."],
    ["a status that names a timeout in its body", "gist", "API error: 504 - upstream timed out", "The code host answered 504 Gateway Timeout."],
    ["a status without a known phrase", "gist", "API error: 599 - x", "The code host answered 599."],
    ["a wrong password", "webdav", "WebDAV error: 401 - <html>", "The WebDAV server did not accept the sign-in (401 Unauthorized)."],
    ["a refused token", "gist", "Authentication failed", "The code host did not accept the sign-in."],
    ["the program's own sentence", "webdav", "Backup checksum mismatch", "Backup checksum mismatch"],
    ["a text that runs into markup", null, "Upload refused: <html><body>no</body></html>", "Upload refused"],
    ["nothing but markup", null, "<html>oops</html>", "The server gave an answer the program could not read."],
    ["several lines", "webdav", "first line\nsecond line", "first line"],
  ] as const)("%s", async (_name, lane, message, sentence) => {
    await loadPageTexts();
    expect(syncErrorSentence(message, lane, (key, vars) => translate("en", key, vars))).toBe(sentence);
  });

  // The table's own examples, which the program's notifications are held
  // to as well: a page and a notification say the same.
  it.each(SYNC_ERRORS.examples)("as the notifications do: $message", async ({ lane, message, sentence }) => {
    await loadPageTexts();
    expect(syncErrorSentence(message, lane, (key, vars) => translate("en", key, vars))).toBe(sentence);
  });

  it("names the newest run that worked as the last sync", () => {
    const logs = [
      { id: "3", status: "conflict" },
      { id: "2", status: "error" },
      { id: "1", status: "success" },
    ];
    expect(lastSuccess(logs)?.id).toBe("1");
    expect(lastSuccess(logs.slice(0, 2))).toBeUndefined();
  });
});
