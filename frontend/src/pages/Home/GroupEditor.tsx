// The chosen group's name, description and expansion rules, its place in the
// tree, deletion and cloud sharing.
import { useState } from "react";
import { emit, type Answer, type ArgList, type ArgsOf, type CommandName } from "../../bridge/bridge";
import { cloudOrgs, cloudOrgTeams, deleteGroup, moveGroup, reorderGroupChildren, runCommand, shareGroup } from "./api";
import { NotAvailable } from "../../components/States";
import { useT } from "../../i18n/i18n";
import { CheckRow, ConfirmButton, SelectRow, TextRow } from "./fields";
import { AppPicker } from "./content/AppPicker";
import { aliasList } from "./fileFields";
import { groupRows, isSharedKey, moved, type Group, type GroupRecord } from "./library";
import { useReport } from "./notice";

/** The commands that change one field of the group `key`. */
type GroupSetter = Extract<CommandName, `update_group_${string}`>;

interface Props {
  root: Group;
  groups: readonly GroupRecord[];
  group: GroupRecord;
  /** Reload the tree after a change; `deleted` names a group that is gone. */
  onChanged: (deleted?: string) => void;
}

/** The parent's group children with `key` moved by `step` among them. */
export function reorderedSiblings(parent: Group, byKey: ReadonlyMap<string, Group>, key: string, step: number): string[] {
  const siblings = parent.children.filter((k) => byKey.has(k));
  return moved(siblings, key, step);
}

/** The groups a group may move into: the root and every group outside its own branch. */
export function moveTargets(root: Group, groups: readonly Group[], key: string): Group[] {
  const rows = groupRows(root, groups);
  const banned = new Set<string>([key]);
  for (const { group } of rows) if (banned.has(group.superKey)) banned.add(group.key);
  return rows.map((r) => r.group).filter((g) => !banned.has(g.key));
}

export function GroupEditor({ root, groups, group, onChanged }: Props) {
  const t = useT();
  const report = useReport();
  const shared = isSharedKey(group.key);
  const byKey = new Map<string, Group>([[root.key, root], ...groups.map((g) => [g.key, g] as [string, Group])]);
  const parent = byKey.get(group.superKey) ?? null;
  const [target, setTarget] = useState(root.key);

  const save = async <C extends GroupSetter>(command: C, args: Omit<ArgsOf<C>, "key">): Promise<boolean> => {
    const answer = await runCommand(command, ...([{ key: group.key, ...args }] as ArgList<C>));
    if (!report(answer)) return false;
    onChanged();
    return true;
  };

  const remove = async () => {
    const answer = await deleteGroup(group.key);
    if (!report(answer)) return;
    await emit("current-group-deleted", { groupKey: group.key });
    onChanged(group.key);
  };

  const reorder = async (step: number) => {
    if (!parent) return;
    const childrenKeys = reorderedSiblings(parent, byKey, group.key, step);
    if (report(await reorderGroupChildren(parent.key, childrenKeys))) onChanged();
  };

  const move = async () => {
    if (target === group.superKey) return;
    if (report(await moveGroup(group.key, target))) onChanged();
  };

  const expandIn = group.expandIn ?? { type: "*", value: [] };
  const optional = (v: boolean | null | undefined) => (v === true ? "on" : v === false ? "off" : "inherit");
  const scopes = ["*", "@", "-", "^"].map((value) => ({ value, label: t(`home.scope.${value}`) }));

  return (
    <section className="tvl-group-editor" aria-label={t("home.group.settings")}>
      <h2>{t("home.group.settings")}</h2>
      {shared && <p role="note">{t("home.group.sharedReadonly")}</p>}
      <TextRow label={t("home.group.name")} value={group.title} disabled={shared} onSave={(title) => save("update_group_title", { title })} />
      <TextRow
        label={t("home.group.description")}
        value={group.description ?? ""}
        multiline
        disabled={shared}
        onSave={(description) => save("update_group_description", { description })}
      />
      <h3>{t("home.group.rules")}</h3>
      <TextRow label={t("home.group.prefix")} value={group.prefix ?? ""} onSave={(prefix) => save("update_group_prefix", { prefix })} />
      <TextRow
        label={t("home.group.triggerKeys")}
        placeholder={t("home.inheritSettings")}
        value={(group.triggerKeys ?? []).join(", ")}
        disabled={shared}
        onSave={(text) => {
          const keys = aliasList(text);
          return save("update_group_trigger_keys", { triggerKeys: keys.length === 0 ? null : keys });
        }}
      />
      <SelectRow
        label={t("home.group.needTriggerKey")}
        value={optional(group.enableNeedTriggerKey)}
        disabled={shared}
        options={[
          { value: "inherit", label: t("home.inheritSettings") },
          { value: "on", label: t("home.on") },
          { value: "off", label: t("home.off") },
        ]}
        onSave={(v) => save("update_group_enable_trigger_key", { enableTriggerKey: v === "inherit" ? null : v === "on" })}
      />
      <SelectRow
        label={t("home.group.expandIn")}
        value={expandIn.type}
        options={scopes}
        onSave={(type) => save("update_group_expand_in", { expandIn: { type, value: expandIn.value } })}
      />
      {(expandIn.type === "@" || expandIn.type === "-") && (
        <TextRow
          label={t("home.group.apps")}
          value={expandIn.value.join(", ")}
          onSave={(text) => save("update_group_expand_in", { expandIn: { type: expandIn.type, value: aliasList(text) } })}
        />
      )}
      {(expandIn.type === "@" || expandIn.type === "-") && (
        <AppPicker chosen={expandIn.value} onSave={(names) => save("update_group_expand_in", { expandIn: { type: expandIn.type, value: names } })} />
      )}
      <SelectRow
        label={t("home.group.expandWhen")}
        value={group.expandWhen ?? "inherit"}
        disabled={shared}
        options={["inherit", "any", "whitespace", "non_alnum"].map((value) => ({ value, label: t(`home.boundary.${value}`) }))}
        onSave={(expandWhen) => save("update_group_expand_when", { expandWhen })}
      />
      <CheckRow
        label={t("home.group.sync")}
        value={group.syncEnabled !== false}
        disabled={shared}
        onSave={(syncEnabled) => save("update_group_sync_enabled", { syncEnabled })}
      />
      <h3>{t("home.group.place")}</h3>
      <div className="tvl-toolbar" role="toolbar" aria-label={t("home.group.place")}>
        <button type="button" disabled={shared || !parent} onClick={() => void reorder(-1)}>
          {t("home.group.up")}
        </button>
        <button type="button" disabled={shared || !parent} onClick={() => void reorder(1)}>
          {t("home.group.down")}
        </button>
        <label>
          {t("home.group.moveTo")}
          <select aria-label={t("home.group.moveTo")} value={target} disabled={shared} onChange={(e) => setTarget(e.target.value)}>
            <option value={root.key}>{t("share.import.root")}</option>
            {moveTargets(root, groups, group.key).map((g) => (
              <option key={g.key} value={g.key}>
                {g.title}
              </option>
            ))}
          </select>
        </label>
        <button type="button" disabled={shared || target === group.superKey} onClick={() => void move()}>
          {t("home.move")}
        </button>
        <ConfirmButton
          label={t("home.group.delete")}
          confirmLabel={t("home.group.deleteConfirm", { title: group.title })}
          cancelLabel={t("home.cancel")}
          disabled={shared}
          onConfirm={() => void remove()}
        />
      </div>
      {!shared && <ShareGroup group={group} />}
    </section>
  );
}

interface Org {
  id: string;
  name?: string;
}

/** Sharing a group with an organisation of the cloud service, or one of its teams. */
function ShareGroup({ group }: { group: GroupRecord }) {
  const t = useT();
  const report = useReport();
  const [orgs, setOrgs] = useState<Answer<Org[]> | null>(null);
  const [org, setOrg] = useState("");
  const [teams, setTeams] = useState<Org[]>([]);
  const [team, setTeam] = useState("");
  const [everyone, setEveryone] = useState(true);
  const [done, setDone] = useState(false);

  const open = async () => {
    const answer = await cloudOrgs();
    setOrgs(answer);
    if (answer.kind === "error") report(answer);
  };
  const pickOrg = async (id: string) => {
    setOrg(id);
    setTeam("");
    setTeams([]);
    if (id === "") return;
    const answer = await cloudOrgTeams(id);
    if (answer.kind === "ok") setTeams(answer.value);
    else report(answer);
  };
  const share = async () => {
    const args = { groupId: group.key, orgId: org, everyoneExpand: everyone, ...(team !== "" ? { teamId: team } : {}) };
    if (report(await shareGroup(args))) setDone(true);
  };

  return (
    <div className="tvl-share-group">
      <h3>{t("home.share.title")}</h3>
      {orgs === null && (
        <button type="button" onClick={() => void open()}>
          {t("home.share.open")}
        </button>
      )}
      {orgs?.kind === "not-available" && <NotAvailable command={orgs.command} />}
      {orgs?.kind === "ok" && (
        <div className="tvl-toolbar">
          <label>
            {t("home.share.org")}
            <select aria-label={t("home.share.org")} value={org} onChange={(e) => void pickOrg(e.target.value)}>
              <option value="">—</option>
              {orgs.value.map((o) => (
                <option key={o.id} value={o.id}>
                  {o.name ?? o.id}
                </option>
              ))}
            </select>
          </label>
          <label>
            {t("home.share.team")}
            <select aria-label={t("home.share.team")} value={team} onChange={(e) => setTeam(e.target.value)}>
              <option value="">{t("home.share.wholeOrg")}</option>
              {teams.map((o) => (
                <option key={o.id} value={o.id}>
                  {o.name ?? o.id}
                </option>
              ))}
            </select>
          </label>
          <label className="tvl-check">
            <input type="checkbox" checked={everyone} onChange={(e) => setEveryone(e.target.checked)} />
            {t("home.share.everyoneExpand")}
          </label>
          <button type="button" disabled={org === ""} onClick={() => void share()}>
            {t("home.share.confirm")}
          </button>
          {done && <span role="status">{t("home.share.done")}</span>}
        </div>
      )}
    </div>
  );
}
