// The library's sync lane and its accounts: which service keeps the
// library, the cloud sign-in, the code hosts' tokens, addresses and
// sign-in, the WebDAV server, automatic sync, and syncing by hand.
import { useEffect, useRef, useState } from "react";
import { emit, listen, type Answer } from "../../../bridge/bridge";
import { allSnippets, cloudLoginStart, cloudUser, exchangeOAuthCode, openOAuth, restartAutoSync, runCommand, setWebDavConfig, testWebDav } from "../api";
import type { CloudUser } from "../../../bridge/commands";
import { AnswerState, Spinner } from "../../../components/States";
import { useT } from "../../../i18n/i18n";
import { useGlobal } from "../../../settings/GlobalConfig";
import { ActionButton, ConfigForm, savesSettled, type ConfigField } from "../../../settings/form";
import { textOf as text } from "../records";
import { useConflictQuestion } from "../../../sync/ConflictDialog";
import { conflictOf, syncErrorSentence, syncLane } from "../../../sync/rules";
import { CloudLibrary } from "./CloudLibrary";

export const ACCOUNT_FIELDS: readonly ConfigField[] = [
  {
    key: "accountType",
    label: "settings.account.type",
    kind: "select",
    command: "set_account_type",
    arg: "accountType",
    options: [
      { value: "local", label: "settings.account.type.local" },
      { value: "github", label: "GitHub Gist" },
      { value: "gitee", label: "Gitee" },
      { value: "gitlab", label: "GitLab" },
      { value: "webdav", label: "WebDAV" },
    ],
  },
  { key: "githubToken", label: "settings.account.githubToken", kind: "secret", command: "set_github_token", arg: "token" },
  { key: "githubApiBase", label: "settings.account.githubApiBase", kind: "text", command: "set_github_api_base", arg: "base" },
  { key: "giteeToken", label: "settings.account.giteeToken", kind: "secret", command: "set_gitee_token", arg: "token" },
  { key: "gitlabUrl", label: "settings.account.gitlabUrl", kind: "text", command: "set_gitlab_url", arg: "url" },
  { key: "gitlabToken", label: "settings.account.gitlabToken", kind: "secret", command: "set_gitlab_token", arg: "token" },
  { key: "autoSync", label: "settings.account.autoSync", kind: "switch", command: "set_auto_sync", arg: "autoSync" },
  { key: "autoSyncSecond", label: "settings.account.interval", kind: "number", command: "set_auto_sync_second", arg: "seconds", min: 60, max: 86400 },
];


/** The settings store's reload, stable across renders so that subscriptions are made once. */
function useReload(): () => void {
  const { getConfig } = useGlobal();
  const latest = useRef(getConfig);
  latest.current = getConfig;
  return useRef(() => void latest.current()).current;
}

/** Signing in with the product's cloud service: a code shown here, confirmed in the browser. */
function CloudAccount() {
  const t = useT();
  const { config } = useGlobal();
  const reload = useReload();
  const [started, setStarted] = useState<Answer<{ userCode?: string; verificationUrl?: string }> | null>(null);
  useEffect(
    () =>
      listen("cloud-auth-changed", () => {
        setStarted(null);
        reload();
      }),
    [reload],
  );
  const signedIn = text(config?.cloudToken).trim() !== "";
  return (
    <div className="tvl-settings-group" data-part="cloud">
      <h3>{t("settings.account.cloud")}</h3>
      <p role="status">{t(signedIn ? "settings.account.cloud.signedIn" : "settings.account.cloud.signedOut")}</p>
      {signedIn ? (
        <>
          <CloudLibrary />
          <ActionButton label="settings.account.cloud.signOut" command="cloud_logout" onDone={reload} />
        </>
      ) : (
        <div className="tvl-setting-action">
          <button type="button" onClick={() => void cloudLoginStart().then(setStarted)}>
            {t("settings.account.cloud.signIn")}
          </button>
          {started?.kind === "ok" && <p role="status">{t("settings.account.cloud.code", { code: text(started.value?.userCode) })}</p>}
          {started && started.kind !== "ok" && <AnswerState answer={started} />}
        </div>
      )}
    </div>
  );
}

/**
 * Signing in with a code host: its page opens in a sign-in window, which
 * hands back a code that is traded here for a token. The token is stored
 * by the back end and never shown.
 */
function HostSignIn({ host }: { host: "github" | "gitee" }) {
  const t = useT();
  const reload = useReload();
  const [answer, setAnswer] = useState<Answer<unknown> | null>(null);
  const [signedIn, setSignedIn] = useState(false);
  const [abandoned, setAbandoned] = useState(false);
  // The sign-in window also closes after handing over its code; only a close
  // before any code means the user gave up.
  const waiting = useRef(false);
  useEffect(() => {
    const stops = [
      listen<unknown>(`oauth-${host}-code`, (code) => {
        if (typeof code !== "string" || code === "") return;
        waiting.current = false;
        void exchangeOAuthCode(host, code).then((exchanged) => {
          setAnswer(exchanged);
          setSignedIn(exchanged.kind === "ok");
          if (exchanged.kind === "ok") reload();
        });
      }),
      listen(`oauth-${host}-closed`, () => {
        if (!waiting.current) return;
        waiting.current = false;
        setAbandoned(true);
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, [host, reload]);
  const name = host === "github" ? "GitHub" : "Gitee";
  return (
    <div className="tvl-setting-action">
      <button
        type="button"
        onClick={() => {
          setSignedIn(false);
          setAbandoned(false);
          void openOAuth(host).then((opened) => {
            waiting.current = opened.kind === "ok";
            setAnswer(opened);
          });
        }}
      >
        {t("settings.account.signInWith", { name })}
      </button>
      {signedIn && <p role="status">{t("settings.account.signedInWith", { name })}</p>}
      {abandoned && <p role="status">{t("settings.account.signInClosed", { name })}</p>}
      {answer && answer.kind !== "ok" && <AnswerState answer={answer} />}
    </div>
  );
}

/**
 * Which account the code host's token belongs to, asked of the host with
 * the settings as they are once the rows just typed into are saved.
 */
function CodeHostCheck() {
  const t = useT();
  const [answer, setAnswer] = useState<Answer<CloudUser> | null>(null);
  const [busy, setBusy] = useState(false);
  const check = async () => {
    setBusy(true);
    setAnswer(null);
    await savesSettled();
    setAnswer(await cloudUser());
    setBusy(false);
  };
  return (
    <div className="tvl-setting-action" data-part="code-host-check">
      <button type="button" disabled={busy} onClick={() => void check()}>
        {t("settings.account.testConnection")}
      </button>
      {answer?.kind === "ok" && <p role="status">{t("settings.account.signedInAs", { login: answer.value.login })}</p>}
      {answer && answer.kind !== "ok" && <AnswerState answer={answer} />}
    </div>
  );
}

interface WebdavDraft {
  url: string;
  username: string;
  /** Only a newly typed password; the stored one is never put in the field. */
  password: string;
  backupPath: string;
  enabled: boolean;
  includeClipboard: boolean;
  clipboardFavoritesOnly: boolean;
}

function webdavDraft(config: Record<string, unknown>): WebdavDraft {
  return {
    url: text(config.webdavUrl),
    username: text(config.webdavUsername),
    password: "",
    backupPath: text(config.webdavBackupPath),
    enabled: config.webdavEnabled === true,
    includeClipboard: config.webdavIncludeClipboard === true,
    clipboardFavoritesOnly: config.webdavClipboardFavoritesOnly === true,
  };
}

/** The WebDAV server, saved as one whole and tested on demand. */
function WebdavSettings() {
  const t = useT();
  const { config, getConfig } = useGlobal();
  const [draft, setDraft] = useState(() => webdavDraft(config ?? {}));
  const [saved, setSaved] = useState<Answer<unknown> | null>(null);
  const [tested, setTested] = useState<Answer<unknown> | null>(null);
  const [busy, setBusy] = useState(false);
  if (!config) return null;
  const storedPassword = text(config.webdavPassword);
  const set = (change: Partial<WebdavDraft>) => setDraft((d) => ({ ...d, ...change }));
  const save = async () => {
    setBusy(true);
    // A password left empty keeps the stored one.
    const answer = await setWebDavConfig({ ...draft, password: draft.password !== "" ? draft.password : storedPassword });
    setBusy(false);
    setSaved(answer);
    if (answer.kind === "ok") {
      set({ password: "" });
      await getConfig();
    }
  };
  const textField = (key: "url" | "username" | "backupPath", label: string) => (
    <div className="tvl-setting">
      <label htmlFor={`webdav-${key}`}>{t(label)}</label>
      <input id={`webdav-${key}`} type="text" value={draft[key]} onChange={(e) => set({ [key]: e.target.value })} />
    </div>
  );
  const switchField = (key: "enabled" | "includeClipboard" | "clipboardFavoritesOnly", label: string) => (
    <div className="tvl-setting">
      <label htmlFor={`webdav-${key}`}>{t(label)}</label>
      <input id={`webdav-${key}`} type="checkbox" role="switch" checked={draft[key]} onChange={(e) => set({ [key]: e.target.checked })} />
    </div>
  );
  return (
    <form
      className="tvl-settings-group"
      data-part="webdav"
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      <h3>WebDAV</h3>
      {switchField("enabled", "settings.account.webdav.enabled")}
      {textField("url", "settings.account.webdav.url")}
      {textField("username", "settings.account.webdav.username")}
      <div className="tvl-setting">
        <label htmlFor="webdav-password">{t("settings.account.webdav.password")}</label>
        <input
          id="webdav-password"
          type="password"
          autoComplete="off"
          placeholder={storedPassword !== "" ? t("settings.form.secretKept") : undefined}
          value={draft.password}
          onChange={(e) => set({ password: e.target.value })}
        />
      </div>
      {textField("backupPath", "settings.account.webdav.path")}
      {switchField("includeClipboard", "settings.account.webdav.clipboard")}
      {switchField("clipboardFavoritesOnly", "settings.account.webdav.favorites")}
      <div className="tvl-actions">
        <button type="submit" disabled={busy}>
          {t("settings.account.webdav.save")}
        </button>
        <button type="button" onClick={() => void testWebDav().then(setTested)}>
          {t("settings.account.webdav.test")}
        </button>
      </div>
      {saved?.kind === "ok" && <p role="status">{t("settings.account.webdav.saved")}</p>}
      {saved && saved.kind !== "ok" && <AnswerState answer={saved} />}
      {tested?.kind === "ok" && <p role="status">{t("settings.account.webdav.works")}</p>}
      {tested && tested.kind !== "ok" && <AnswerState answer={tested} />}
    </form>
  );
}

interface SyncReport {
  success?: boolean;
  action?: string;
  message?: string;
}

/**
 * One sync by hand. A run the back end answers but reports as failed, or
 * as waiting on a conflict, is said so: it is not a finished sync.
 */
function SyncButton({ command, label, action }: { command: "sync_push" | "sync_pull" | "sync_full"; label: string; action: string }) {
  const t = useT();
  const { config } = useGlobal();
  const [answer, setAnswer] = useState<Answer<SyncReport | null> | null>(null);
  const [busy, setBusy] = useState(false);
  const settled = async (ran: Answer<SyncReport | null>) => {
    setAnswer(ran);
    if (ran.kind === "ok" && ran.value?.success !== false && ran.value?.action !== "conflict") {
      await emit("sync-completed", { source: "settings", action, report: ran.value });
    }
  };
  // A WebDAV conflict is asked about here, where the sync was started.
  const [question, ask] = useConflictQuestion((resolved) => void settled(resolved as Answer<SyncReport | null>));
  const run = async () => {
    setBusy(true);
    const ran: Answer<SyncReport | null> = await runCommand(command);
    setBusy(false);
    const found = ran.kind === "ok" ? conflictOf(ran.value) : null;
    if (found) ask(found);
    await settled(ran);
  };
  const report = answer?.kind === "ok" ? answer.value : null;
  // A failure in the status bar's words: one sentence, never a server's page.
  const failure =
    answer?.kind === "error" ? answer.message : report?.success === false && report.action !== "conflict" ? text(report.message) : null;
  return (
    <div className="tvl-setting-action">
      <button type="button" disabled={busy} onClick={() => void run()}>
        {t(label)}
      </button>
      {failure !== null ? (
        <p className="tvl-setting-error" role="alert">
          {failure === "" ? t("settings.account.sync.failed") : syncErrorSentence(failure, syncLane(config), t)}
        </p>
      ) : answer?.kind === "ok" ? (
        report?.action === "conflict" ? (
          <p role="alert">{t("settings.account.sync.conflict")}</p>
        ) : (
          <p role="status">{t("settings.account.sync.done")}</p>
        )
      ) : null}
      {answer?.kind === "not-available" && <AnswerState answer={answer} />}
      {question}
    </div>
  );
}

const SYNC_ACTIONS = [
  { command: "sync_push", label: "settings.account.sync.push", action: "push" },
  { command: "sync_pull", label: "settings.account.sync.pull", action: "pull" },
  { command: "sync_full", label: "settings.account.sync.full", action: "full" },
] as const;

/** Settings the running auto-sync task reads only when it starts. */
const AUTO_SYNC_KEYS = ["autoSync", "autoSyncSecond"];

/**
 * What choosing another place for the library does, said before it is
 * chosen: each place shows a library of its own. Null until the library
 * was first counted: the note, once in, would push the page below it down
 * under a hand already on its way to a control there.
 */
function useSwitchNote(): Record<string, string> | null {
  const t = useT();
  const { config } = useGlobal();
  // Undefined until the first count is in; null when it could not be made.
  const [count, setCount] = useState<number | null | undefined>(undefined);
  const accountType = text(config?.accountType) || "local";
  useEffect(() => {
    let live = true;
    void allSnippets().then((answer) => {
      if (live) setCount(answer.kind === "ok" && Array.isArray(answer.value) ? answer.value.length : null);
    });
    return () => {
      live = false;
    };
  }, [accountType]);
  const current = ACCOUNT_FIELDS[0]!.options?.find((o) => o.value === accountType)?.label ?? accountType;
  if (count === undefined) return null;
  if (count === null) return {};
  return { accountType: t("settings.account.type.note", { count, current: t(current) }) };
}

export function AccountSettings() {
  const t = useT();
  const [restarted, setRestarted] = useState<Answer<unknown> | null>(null);
  const hints = useSwitchNote();
  if (hints === null) return <Spinner />;
  return (
    <ConfigForm
      fields={ACCOUNT_FIELDS}
      hints={hints}
      onSaved={(field, value) => {
        if (field.key === "accountType") void emit("account-type-changed", { accountType: value });
        if (AUTO_SYNC_KEYS.includes(field.key)) void restartAutoSync().then(setRestarted);
      }}
    >
      {restarted && restarted.kind !== "ok" && (
        <div data-part="auto-sync-restart">
          <AnswerState answer={restarted} />
        </div>
      )}
      <CodeHostCheck />
      <HostSignIn host="github" />
      <HostSignIn host="gitee" />
      <WebdavSettings />
      <CloudAccount />
      <div className="tvl-settings-group" data-part="sync">
        <h3>{t("settings.account.sync")}</h3>
        {SYNC_ACTIONS.map((a) => (
          <SyncButton key={a.command} {...a} />
        ))}
        <ActionButton label="settings.account.openLocalDir" command="open_local_dir" />
      </div>
    </ConfigForm>
  );
}
