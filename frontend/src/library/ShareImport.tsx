// The confirmation of a share pack that arrived from outside (a link any web
// page can open, a pasted text, a file): the pack is decoded and shown first,
// plug-ins and code flagged, and nothing is written until the user confirms.
import { useCallback, useEffect, useRef, useState } from "react";
import { listen, type Answer } from "../bridge/bridge";
import { AnswerState } from "../components/States";
import { Modal } from "../components/ui";
import { useT } from "../i18n/i18n";
import { groupRows, loadGroups, type Group } from "./groupTree";
import { importSharePack, reviewPack, type ShareImportResult } from "./shareImport";
import { SharePackError, decodeSharePack, packCounts, type SharePack } from "./sharePack";

type Phase = { kind: "review" } | { kind: "importing" } | { kind: "done"; result: ShareImportResult };

function ResultText({ result }: { result: ShareImportResult }) {
  const t = useT();
  const text =
    result.status === "success"
      ? t("share.import.success", { count: result.created })
      : result.status === "partial"
        ? t("share.import.partial", { created: result.created, failed: result.failed, error: result.error })
        : t("share.import.failure", { error: result.error });
  return <p role={result.status === "success" ? "status" : "alert"}>{text}</p>;
}

export function ShareImportDialog({ pack, onClose }: { pack: SharePack; onClose: () => void }) {
  const t = useT();
  const [groups, setGroups] = useState<Answer<{ root: Group; groups: Group[] }> | null>(null);
  const [target, setTarget] = useState<string | null>(null);
  const [phase, setPhase] = useState<Phase>({ kind: "review" });
  // Two clicks can land before the button is redrawn disabled: one import only.
  const started = useRef(false);
  const load = useCallback(() => {
    setGroups(null);
    void loadGroups().then((answer) => {
      setGroups(answer);
      if (answer.kind === "ok") setTarget((current) => current ?? answer.value.root.key);
    });
  }, []);
  useEffect(load, [load]);

  const counts = packCounts(pack);
  const entries = reviewPack(pack);
  const flagged = entries.some((e) => e.plugin || e.code);
  // The pack may come from any web page: the keyboard starts on the answer
  // that writes nothing, so a stray Enter does not import it.
  const cancel = useRef<HTMLButtonElement>(null);
  const ready = target !== null;
  useEffect(() => {
    if (!ready) return;
    cancel.current?.focus();
    console.info(
      "[Share] Pack shown for confirmation:",
      counts.snippets,
      "snippets,",
      entries.filter((e) => e.plugin).length,
      "plug-ins,",
      entries.filter((e) => e.code).length,
      "running code",
    );
    // Said once, when the dialog can be answered.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ready]);
  const confirm = async () => {
    if (target === null || started.current) return;
    started.current = true;
    setPhase({ kind: "importing" });
    setPhase({ kind: "done", result: await importSharePack(pack, target) });
  };

  return (
    <Modal title={t("share.import.title")} onClose={onClose} closable={phase.kind !== "importing"} initialFocus={cancel}>
      <p data-testid="share-counts">{t("share.import.counts", { ...counts })}</p>
      <p>{t("share.import.review")}</p>
      <ul className="tvl-list" aria-label={t("snippetList.snippets")}>
        {entries.map((entry, i) => (
          <li key={i} className="tvl-row" data-plugin={entry.plugin} data-code={entry.code}>
            {entry.path.length > 0 && <span className="tvl-muted">{entry.path.join(" / ")} · </span>}
            <span>{entry.description || t("snippetList.untitled")}</span>
            {entry.plugin && <strong className="tvl-flag"> {t("share.import.plugin")}</strong>}
            {entry.code && <strong className="tvl-flag"> {t("share.import.code")}</strong>}
          </li>
        ))}
      </ul>
      {flagged && <p role="note">{t("share.import.flagged")}</p>}
      {groups?.kind !== "ok" ? (
        <AnswerState answer={groups} onRetry={load} />
      ) : (
        <label>
          {t("share.import.target")}{" "}
          <select value={target ?? ""} onChange={(e) => setTarget(e.target.value)} disabled={phase.kind !== "review"}>
            <option value={groups.value.root.key}>{t("share.import.root")}</option>
            {groupRows(groups.value.root, groups.value.groups).map(({ group, depth }) => (
              <option key={group.key} value={group.key}>
                {"\u00a0".repeat(depth * 2) + group.title}
              </option>
            ))}
          </select>
        </label>
      )}
      {phase.kind === "importing" && <p role="status">{t("share.import.importing")}</p>}
      {phase.kind === "done" && <ResultText result={phase.result} />}
      <div className="tvl-actions">
        {phase.kind !== "done" && (
          <button type="button" onClick={() => void confirm()} disabled={target === null || phase.kind !== "review"}>
            {t("share.import.confirm")}
          </button>
        )}
        <button type="button" ref={cancel} onClick={onClose} disabled={phase.kind === "importing"}>
          {phase.kind === "done" ? t("share.import.close") : t("share.import.cancel")}
        </button>
      </div>
    </Modal>
  );
}

type Incoming = { kind: "pack"; pack: SharePack; id: number } | { kind: "invalid"; message: string; id: number };

/** Decodes a pack from a link or its encoding; a bad one becomes the message shown. */
export function readIncoming(text: unknown, id: number): Incoming {
  try {
    return { kind: "pack", pack: decodeSharePack(typeof text === "string" ? text : ""), id };
  } catch (error) {
    if (error instanceof SharePackError) return { kind: "invalid", message: error.message, id };
    throw error;
  }
}

/** Listens for packs handed over by the "tavrel://import" link and asks before importing. */
export function ShareImport() {
  const t = useT();
  const [incoming, setIncoming] = useState<Incoming | null>(null);
  useEffect(() => {
    let next = 0;
    return listen<unknown>("share-pack:import", (payload) => setIncoming(readIncoming(payload, ++next)));
  }, []);
  if (incoming === null) return null;
  if (incoming.kind === "invalid") {
    return (
      <Modal title={t("share.import.invalid", { error: incoming.message })} alert onClose={() => setIncoming(null)}>
        <button type="button" onClick={() => setIncoming(null)}>
          {t("share.import.close")}
        </button>
      </Modal>
    );
  }
  return <ShareImportDialog key={incoming.id} pack={incoming.pack} onClose={() => setIncoming(null)} />;
}
