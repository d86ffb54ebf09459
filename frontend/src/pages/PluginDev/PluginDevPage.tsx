import { useContext, useEffect, useState } from "react";
import { emit, type Answer } from "../../bridge/bridge";
import { AnswerState } from "../../components/States";
import { LanguageContext, useT } from "../../i18n/i18n";
import { authoringGuide, importFolder, pickFolder, type ImportKind } from "./api";
import "../panels.css";

/** The folder the dialog answered with, or null when the user chose none. */
export function chosenFolder(answer: unknown): string | null {
  return typeof answer === "string" && answer.trim() !== "" ? answer : null;
}

/**
 * Writing a plug-in: the authoring guide in the interface's language, and a
 * folder of the author's made into a plug-in snippet, copied or linked.
 */
export default function PluginDevPage() {
  const t = useT();
  const language = useContext(LanguageContext);
  const [guide, setGuide] = useState<Answer<string> | null>(null);
  const [folder, setFolder] = useState<string | null>(null);
  const [picked, setPicked] = useState<Answer<unknown> | null>(null);
  const [imported, setImported] = useState<Answer<unknown> | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    void authoringGuide(language).then((a) => live && setGuide(a));
    return () => {
      live = false;
    };
  }, [language]);

  const pick = async () => {
    const answer = await pickFolder();
    setPicked(answer);
    if (answer.kind === "ok") {
      const path = chosenFolder(answer.value);
      if (path !== null) {
        setFolder(path);
        setImported(null);
      }
    }
  };
  const importAs = async (kind: ImportKind) => {
    if (folder === null) return;
    setBusy(true);
    const answer = await importFolder(kind, folder);
    setBusy(false);
    setImported(answer);
    // The library's lists show the new plug-in snippet.
    if (answer.kind === "ok") await emit("plugin-list-changed", {});
  };

  return (
    <div className="tvl-panel tvl-plugin-dev">
      <header className="tvl-panel-head">
        <h1>{t("pluginDev.title")}</h1>
        <button type="button" onClick={() => (window.location.hash = "#/")}>
          {t("pluginDev.back")}
        </button>
      </header>
      <section aria-label={t("pluginDev.import")}>
        <h2>{t("pluginDev.import")}</h2>
        <div className="tvl-panel-actions">
          <button type="button" onClick={() => void pick()}>
            {t("pluginDev.pick")}
          </button>
          <button type="button" disabled={folder === null || busy} onClick={() => void importAs("copy")}>
            {t("pluginDev.importCopy")}
          </button>
          <button type="button" disabled={folder === null || busy} onClick={() => void importAs("devlink")}>
            {t("pluginDev.importLink")}
          </button>
        </div>
        <p className="tvl-hint">{folder ?? t("pluginDev.noFolder")}</p>
        {picked && picked.kind !== "ok" && <AnswerState answer={picked} />}
        {imported?.kind === "ok" && <p role="status">{t("pluginDev.imported")}</p>}
        {imported && imported.kind !== "ok" && <AnswerState answer={imported} />}
      </section>
      <section aria-label={t("pluginDev.guide")}>
        <h2>{t("pluginDev.guide")}</h2>
        {/* The guide is Markdown; it is shown as text so that nothing in it becomes markup. */}
        {guide?.kind === "ok" ? <pre className="tvl-plugin-guide">{guide.value}</pre> : <AnswerState answer={guide} />}
      </section>
    </div>
  );
}
