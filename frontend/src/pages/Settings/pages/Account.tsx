// The library's sync lane and its accounts: which service keeps the
// library, the code hosts' tokens and addresses, and automatic sync.
import { ConfigForm, type ConfigField } from "../form";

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

export function AccountSettings() {
  return <ConfigForm fields={ACCOUNT_FIELDS} />;
}
