// The signed-in cloud account: who it is, the personal snippet sync and the
// devices that take part in it, and the organisations (with their teams)
// that groups can be shared with.
import { useRef, useState } from "react";
import type { Answer } from "../../../bridge/bridge";
import { setCloudPersonalSync, unbindDevice } from "../api";
import { AnswerState } from "../../../components/States";
import { Modal } from "../../../components/ui";
import { useT } from "../../../i18n/i18n";
import { useGlobal } from "../../../settings/GlobalConfig";
import { StatusNote, useAnswer, type Status } from "../../../settings/form";
import { textOf as text } from "../records";
import { dateTimeText } from "../../../i18n/dates";

export interface CloudDevice {
  device_id: string;
  machine_id: string;
  name: string;
  last_seen: string | number | null;
}

/** The devices of the answer, the ones without an id left out. */
export function devicesOf(answer: unknown): CloudDevice[] {
  const list = answer !== null && typeof answer === "object" ? (answer as { devices?: unknown }).devices : undefined;
  if (!Array.isArray(list)) return [];
  return list
    .filter((d): d is Record<string, unknown> => d !== null && typeof d === "object" && text((d as Record<string, unknown>).device_id) !== "")
    .map((d) => ({
      device_id: text(d.device_id),
      machine_id: text(d.machine_id),
      name: text(d.name),
      last_seen: typeof d.last_seen === "string" || typeof d.last_seen === "number" ? d.last_seen : null,
    }));
}

/** When a device was last seen, in the user's own words for dates; "" when unknown. */
export function lastSeen(value: CloudDevice["last_seen"]): string {
  if (value === null || value === "") return "";
  // Seconds since 1970 when small enough to be seconds, else milliseconds or a date text.
  const date = typeof value === "number" ? new Date(value < 1e12 ? value * 1000 : value) : new Date(value);
  return Number.isNaN(date.getTime()) ? String(value) : dateTimeText(date);
}

// Until the service says who it is, the account's line reads "Loading…" in
// the room the answer takes: the switch below stays where a person aimed.
function Account() {
  const t = useT();
  const [me] = useAnswer("cloud_me");
  if (me === null) return <p role="status">{t("common.loading")}</p>;
  if (me.kind !== "ok") return <AnswerState answer={me} />;
  const who = text(me.value?.name) || text(me.value?.email);
  return <p role="status">{t("settings.cloud.signedInAs", { who })}</p>;
}

/**
 * Personal sync stores the library on the service, where it can be read:
 * switching it on asks the user to say they accept that first.
 */
function PersonalSync() {
  const t = useT();
  const { config, getConfig } = useGlobal();
  const [asking, setAsking] = useState(false);
  const cancel = useRef<HTMLButtonElement>(null);
  const [status, setStatus] = useState<Status>(null);
  const on = config?.cloudPersonalSyncEnabled === true;
  const write = async (enabled: boolean, confirmed: boolean) => {
    const answer = await setCloudPersonalSync(enabled, confirmed);
    setAsking(false);
    setStatus(answer.kind === "ok" ? null : answer.kind === "not-available" ? answer : { kind: "error", message: answer.message });
    if (answer.kind === "ok") await getConfig();
  };
  return (
    <div className="tvl-setting" data-setting="cloudPersonalSyncEnabled">
      <label htmlFor="cloud-personal-sync">{t("settings.cloud.personalSync")}</label>
      <input
        id="cloud-personal-sync"
        type="checkbox"
        role="switch"
        checked={on}
        onChange={(e) => (e.target.checked ? setAsking(true) : void write(false, config?.cloudPersonalSyncConfirmed === true))}
      />
      {asking && (
        // Storing the library where the service can read it is only ever
        // agreed to on purpose: the keyboard starts on the cancel.
        <Modal title={t("settings.cloud.personalSync")} alert onClose={() => setAsking(false)} initialFocus={cancel}>
          <p>{t("settings.cloud.personalSyncWarning")}</p>
          <div className="tvl-actions">
            <button type="button" onClick={() => void write(true, true)}>
              {t("settings.cloud.personalSyncAccept")}
            </button>
            <button type="button" ref={cancel} onClick={() => setAsking(false)}>
              {t("settings.cloud.cancel")}
            </button>
          </div>
        </Modal>
      )}
      <StatusNote status={status} />
    </div>
  );
}

function Devices() {
  const t = useT();
  const [devices, reload] = useAnswer("cloud_list_devices");
  const [machine] = useAnswer("get_machine_id");
  const [asking, setAsking] = useState<string | null>(null);
  const [unbound, setUnbound] = useState<Answer<unknown> | null>(null);
  if (devices?.kind !== "ok") return <AnswerState answer={devices} onRetry={reload} />;
  const list = devicesOf(devices.value);
  const self = machine?.kind === "ok" ? machine.value : null;
  const unbind = async (deviceId: string) => {
    if (asking !== deviceId) return setAsking(deviceId);
    setAsking(null);
    const answer = await unbindDevice(deviceId);
    setUnbound(answer);
    if (answer.kind === "ok") reload();
  };
  return (
    <div data-part="cloud-devices">
      <h4>{t("settings.cloud.devices")}</h4>
      {list.length === 0 && <p className="tvl-empty">{t("settings.cloud.noDevices")}</p>}
      <ul className="tvl-list" aria-label={t("settings.cloud.devices")}>
        {list.map((d) => {
          const name = d.name || d.device_id;
          return (
            <li key={d.device_id} className="tvl-row">
              <span>
                {name}
                {d.machine_id !== "" && d.machine_id === self && ` ${t("settings.cloud.thisDevice")}`}
              </span>
              <span className="tvl-hint">{lastSeen(d.last_seen)}</span>
              <button type="button" aria-label={t("settings.cloud.unbindNamed", { name })} onClick={() => void unbind(d.device_id)}>
                {asking === d.device_id ? t("settings.cloud.unbindConfirm") : t("settings.cloud.unbind")}
              </button>
            </li>
          );
        })}
      </ul>
      {unbound && unbound.kind !== "ok" && <AnswerState answer={unbound} />}
    </div>
  );
}

function Teams({ orgId }: { orgId: string }) {
  const t = useT();
  const [teams, reload] = useAnswer("cloud_list_org_teams", { orgId });
  if (teams?.kind !== "ok") return <AnswerState answer={teams} onRetry={reload} />;
  const list = Array.isArray(teams.value) ? teams.value : [];
  if (list.length === 0) return <p className="tvl-empty">{t("settings.cloud.noTeams")}</p>;
  return (
    <ul className="tvl-list">
      {list.map((team) => (
        <li key={team.id}>{team.name || team.id}</li>
      ))}
    </ul>
  );
}

function Organisations() {
  const t = useT();
  const [orgs, reload] = useAnswer("cloud_list_orgs");
  const [open, setOpen] = useState<string | null>(null);
  if (orgs?.kind !== "ok") return <AnswerState answer={orgs} onRetry={reload} />;
  const list = Array.isArray(orgs.value) ? orgs.value.filter((o) => text(o?.id) !== "") : [];
  return (
    <div data-part="cloud-orgs">
      <h4>{t("settings.cloud.orgs")}</h4>
      {list.length === 0 && <p className="tvl-empty">{t("settings.cloud.noOrgs")}</p>}
      <ul className="tvl-list" aria-label={t("settings.cloud.orgs")}>
        {list.map((org) => (
          <li key={org.id}>
            <button type="button" aria-expanded={open === org.id} onClick={() => setOpen(open === org.id ? null : org.id)}>
              {org.name || org.id}
            </button>
            {org.role && <span className="tvl-hint"> {org.role}</span>}
            {open === org.id && <Teams orgId={org.id} />}
          </li>
        ))}
      </ul>
    </div>
  );
}

/** What a signed-in user has of the cloud service. */
export function CloudLibrary() {
  const { config } = useGlobal();
  // The list is read anew when personal sync is switched on or off: this
  // computer joins the account's devices as the list is read with sync on,
  // so the list read before still said no device took part.
  const syncing = config?.cloudPersonalSyncEnabled === true;
  return (
    <>
      <Account />
      <PersonalSync />
      <Devices key={syncing ? "syncing" : "not-syncing"} />
      <Organisations />
    </>
  );
}
