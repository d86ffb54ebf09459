// Sharing a group or a snippet from the main window: the pack is built from
// the store, its counts shown, and it leaves as a link on the clipboard or
// as a file. A link too long for a chat or a browser's address bar is not
// offered; the file always is.
import { useEffect, useRef, useState, type RefObject } from "react";
import { Modal } from "../components/ui";
import { useT } from "../i18n/i18n";
import { buildGroupPack, buildSnippetPack, copyShareLink, saveSharePack } from "./shareExport";
import { MAX_COPYABLE_LINK, canCopyLink, packCounts, shareLink, type SharePack } from "./sharePack";

/** What a failed step says, in the words the back end or the pack check used. */
const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

type Built = { kind: "building" } | { kind: "failed"; message: string } | { kind: "ready"; pack: SharePack; link: string };
type Outcome = { kind: "copied" } | { kind: "saved" } | { kind: "error"; text: string } | null;

/** What is shared: its name (the dialog's title and the file's) and how its pack is read. */
export interface Shared {
  key: string;
  name: string;
  build: () => Promise<SharePack>;
}

export function ShareExportDialog({
  shared,
  onClose,
  returnFocus,
}: {
  shared: Shared;
  onClose: () => void;
  returnFocus?: RefObject<HTMLElement | null>;
}) {
  const { name } = shared;
  const t = useT();
  const [built, setBuilt] = useState<Built>({ kind: "building" });
  const [outcome, setOutcome] = useState<Outcome>(null);
  const [busy, setBusy] = useState(false);
  const copyButton = useRef<HTMLButtonElement>(null);
  const saveButton = useRef<HTMLButtonElement>(null);
  const closeButton = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    let live = true;
    shared.build().then(
      (pack) => live && setBuilt({ kind: "ready", pack, link: shareLink(pack) }),
      (error: unknown) => live && setBuilt({ kind: "failed", message: messageOf(error) }),
    );
    return () => {
      live = false;
    };
  }, [shared]);
  const ready = built.kind;
  useEffect(() => {
    // The keyboard lands on the first thing the user can do.
    if (ready === "building") return;
    const enabled = [copyButton.current, saveButton.current].find((b) => b !== null && !b.disabled);
    (enabled ?? closeButton.current)?.focus();
  }, [ready]);

  const run = async (action: () => Promise<Outcome>, failure: string) => {
    if (busy) return;
    setBusy(true);
    try {
      setOutcome(await action());
    } catch (error) {
      setOutcome({ kind: "error", text: t(failure, { error: messageOf(error) }) });
    }
    setBusy(false);
  };
  const copy = (pack: SharePack) =>
    run(async () => ((await copyShareLink(pack)) === "copied" ? { kind: "copied" } : null), "share.export.copyFailed");
  const save = (pack: SharePack) =>
    run(async () => ((await saveSharePack(pack, name)) ? { kind: "saved" } : null), "share.export.saveFailed");

  return (
    <Modal title={t("share.export.title", { name })} onClose={onClose} returnFocus={returnFocus}>
      {built.kind === "building" && <p role="status">{t("share.export.building")}</p>}
      {built.kind === "failed" && <p role="alert">{t("share.export.cannotBuild", { error: built.message })}</p>}
      {built.kind === "ready" && (
        <>
          <p data-testid="share-counts">{t("share.import.counts", { ...packCounts(built.pack) })}</p>
          {!canCopyLink(built.link) && (
            <p role="note">
              {t("share.export.tooLong", { length: built.link.length.toLocaleString("en"), limit: MAX_COPYABLE_LINK.toLocaleString("en") })}
            </p>
          )}
        </>
      )}
      {outcome?.kind === "copied" && <p role="status">{t("share.export.copied")}</p>}
      {outcome?.kind === "saved" && <p role="status">{t("share.export.saved")}</p>}
      {outcome?.kind === "error" && <p role="alert">{outcome.text}</p>}
      <div className="tvl-actions">
        {built.kind === "ready" && (
          <>
            <button type="button" ref={copyButton} disabled={busy || !canCopyLink(built.link)} onClick={() => void copy(built.pack)}>
              {t("share.export.copy")}
            </button>
            <button type="button" ref={saveButton} disabled={busy} onClick={() => void save(built.pack)}>
              {t("share.export.save")}
            </button>
          </>
        )}
        <button type="button" ref={closeButton} onClick={onClose}>
          {t("share.import.close")}
        </button>
      </div>
    </Modal>
  );
}

interface ButtonProps {
  /** None while nothing of one's own is chosen: the button is then off. */
  shared: Shared | null;
  label: string;
  title?: string;
  /** Control+Shift+E opens it from anywhere in the window. */
  withShortcut?: boolean;
}

/** A toolbar's way into sharing; the keyboard comes back to it when the dialog closes. */
export function ShareButton({ shared, label, title, withShortcut = false }: ButtonProps) {
  const [open, setOpen] = useState<Shared | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const current = useRef(shared);
  current.current = shared;
  useEffect(() => {
    if (!withShortcut) return;
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey && e.shiftKey && !e.altKey && !e.metaKey && e.key.toLowerCase() === "e")) return;
      if (current.current === null) return;
      e.preventDefault();
      setOpen((shown) => shown ?? current.current);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [withShortcut]);
  return (
    <>
      <button
        type="button"
        ref={button}
        disabled={shared === null}
        aria-haspopup="dialog"
        aria-keyshortcuts={withShortcut ? "Control+Shift+E" : undefined}
        title={title}
        onClick={() => shared && setOpen(shared)}
      >
        {label}
      </button>
      {open && (
        <ShareExportDialog shared={open} onClose={() => setOpen(null)} returnFocus={button} />
      )}
    </>
  );
}

/** The group toolbar's share: the chosen group with its subgroups. */
export function ShareGroupButton({ group }: { group: { key: string; title: string } | null }) {
  const t = useT();
  const shared = group && {
    key: group.key,
    name: group.title || t("home.group.untitled"),
    build: () => buildGroupPack(group.key),
  };
  return <ShareButton shared={shared} label={t("share.export.open")} title={t("share.export.shortcut")} withShortcut />;
}

/** The chosen snippet's share. */
export function ShareSnippetButton({ snippet }: { snippet: { key: string; description?: string } | null }) {
  const t = useT();
  const shared = snippet && {
    key: snippet.key,
    name: snippet.description || t("snippetList.untitled"),
    build: () => buildSnippetPack([snippet.key]),
  };
  return <ShareButton shared={shared} label={t("share.export.openSnippet")} />;
}
