// The choice the user makes when the WebDAV back-up and the local library
// both changed since the last sync, or when the back-up holds no library at
// all, so that keeping it would empty this one: nothing is written until
// they choose.
import { useRef, useState } from "react";
import { request, type Answer } from "../../../bridge/bridge";
import { Modal } from "../../../components/ui";
import { useT } from "../../../i18n/i18n";
import type { BackupConflict, SyncResult } from "./rules";
import { dateTimeText } from "../../../i18n/dates";

const RESOLUTIONS = ["keepLocal", "keepRemote", "merge"] as const;

function when(timestamp: number | undefined): string {
  if (typeof timestamp !== "number" || timestamp <= 0) return "—";
  // The back-up's times are milliseconds; older ones were written in seconds.
  const ms = timestamp < 1e12 ? timestamp * 1000 : timestamp;
  return dateTimeText(ms);
}

export function ConflictDialog({
  conflict,
  onDone,
  onCancel,
}: {
  conflict: BackupConflict;
  onDone: (answer: Answer<SyncResult>) => void;
  onCancel: () => void;
}) {
  const t = useT();
  // A back-up emptied elsewhere has its own words: "changed on both sides"
  // would hide that keeping it leaves this computer without a snippet.
  const texts = conflict.remoteEmpty === true ? "statusbar.conflict.empty" : "statusbar.conflict";
  const [busy, setBusy] = useState(false);
  const cancel = useRef<HTMLButtonElement>(null);
  const resolve = async (resolution: (typeof RESOLUTIONS)[number]) => {
    setBusy(true);
    const answer = await request("resolve_webdav_conflict", { resolution });
    setBusy(false);
    onDone(answer);
  };
  return (
    // Nothing is written until they choose: Escape is the cancel, refused
    // once a choice is on its way, and the keyboard starts on it, so a stray
    // Enter overwrites neither side.
    <Modal title={t(`${texts}.title`)} className="tvl-conflict" onClose={onCancel} closable={!busy} initialFocus={cancel}>
      <p>{t(`${texts}.body`)}</p>
      <dl className="tvl-conflict-sides">
        <dt>{t("statusbar.conflict.local")}</dt>
        <dd>
          {when(conflict.localTimestamp)} {conflict.localMachineId ? `(${conflict.localMachineId})` : ""}
        </dd>
        <dt>{t("statusbar.conflict.remote")}</dt>
        <dd>
          {when(conflict.remoteTimestamp)} {conflict.remoteMachineId ? `(${conflict.remoteMachineId})` : ""}
        </dd>
      </dl>
      <div className="tvl-actions">
        {RESOLUTIONS.map((resolution) => (
          <button key={resolution} type="button" disabled={busy} data-resolution={resolution} onClick={() => void resolve(resolution)}>
            {t(resolution === "keepRemote" ? `${texts}.keepRemote` : `statusbar.conflict.${resolution}`)}
          </button>
        ))}
        <button type="button" ref={cancel} disabled={busy} onClick={onCancel}>
          {t("statusbar.conflict.cancel")}
        </button>
      </div>
    </Modal>
  );
}
