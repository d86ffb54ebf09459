// The choice the user makes when the WebDAV back-up and the local library
// both changed since the last sync, or meet for the first time holding
// different snippets, or when the back-up holds no library at all, so that
// keeping it would empty this one: nothing is written until they choose.
// Each side is told by what it holds, and the merge by what it does.
import { useRef, useState, type ReactNode } from "react";
import { request, type Answer } from "../bridge/bridge";
import { Modal } from "../components/ui";
import { useT } from "../i18n/i18n";
import type { BackupConflict, LibraryHolds, SyncResult } from "./rules";
import { dateTimeText } from "../i18n/dates";

const RESOLUTIONS = ["keepLocal", "keepRemote", "merge"] as const;

function when(timestamp: number | undefined): string {
  if (typeof timestamp !== "number" || timestamp <= 0) return "—";
  // The back-up's times are milliseconds; older ones were written in seconds.
  const ms = timestamp < 1e12 ? timestamp * 1000 : timestamp;
  return dateTimeText(ms);
}

/** What one side holds, in words. */
function Holds({ holds, timestamp }: { holds: LibraryHolds | undefined; timestamp: number | undefined }) {
  const t = useT();
  if (!holds) return <>{when(timestamp)}</>;
  const snippets = holds.snippets ?? 0;
  const groups = holds.groups ?? 0;
  if (snippets === 0 && groups === 0) return <>{t("statusbar.conflict.holdsNothing")}</>;
  const changed = holds.lastChange ? Date.parse(holds.lastChange) : NaN;
  const what = t(groups === 0 ? "statusbar.conflict.holdsSnippets" : "statusbar.conflict.holds", { snippets, groups });
  return <>{Number.isNaN(changed) ? what : t("statusbar.conflict.holdsChanged", { what, when: dateTimeText(changed) })}</>;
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
        <dd data-side="local">
          <Holds holds={conflict.local} timestamp={conflict.localTimestamp} />
        </dd>
        <dt>{t("statusbar.conflict.remote")}</dt>
        <dd data-side="remote">
          <Holds holds={conflict.remote} timestamp={conflict.remoteTimestamp} />
        </dd>
      </dl>
      <p className="tvl-conflict-merge">{t("statusbar.conflict.mergeNote")}</p>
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

/**
 * The question for a page to put where it shows it, and the call that asks
 * it; `onDone` gets the answer of the choice once the question has gone.
 */
export function useConflictQuestion(onDone: (answer: Answer<SyncResult>) => void): [ReactNode, (conflict: BackupConflict) => void] {
  const [conflict, setConflict] = useState<BackupConflict | null>(null);
  const question = conflict && (
    <ConflictDialog
      conflict={conflict}
      onCancel={() => setConflict(null)}
      onDone={(answer) => {
        setConflict(null);
        onDone(answer);
      }}
    />
  );
  return [question, setConflict];
}
