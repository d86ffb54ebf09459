// Finding plug-ins on the npm registry and installing them: each
// installed package becomes a plug-in snippet whose page opens at once.
import { useContext, useEffect, useRef, useState, type MouseEvent } from "react";
import { emit, type Answer } from "../bridge/bridge";
import { AnswerState } from "../components/States";
import { LanguageContext, useT } from "../i18n/i18n";
import { installedPackages, installPackage, npmAvailable, onPluginsChanged, openPluginWindow, packageDetails, searchPackages, weeklyDownloads } from "./api";
import { licenceText, maintainerNames, npmHits, packageLabel, type NpmHit } from "./npmPackages";
import { readmeForLanguage, readmeHtml } from "./readme";
import "./npm.css";

// A link in a read-me goes nowhere from here: the page stays the
// application's own, and the address is there to read.
const keepPage = (e: MouseEvent) => {
  if (e.target instanceof Element && e.target.closest("a") !== null) e.preventDefault();
};

function PackageDetails({ name }: { name: string }) {
  const t = useT();
  const language = useContext(LanguageContext);
  const [details, setDetails] = useState<Answer<unknown> | null>(null);
  const [downloads, setDownloads] = useState<number | null>(null);
  useEffect(() => {
    void packageDetails(name).then(setDetails);
    void weeklyDownloads(name).then((a) => setDownloads(a.kind === "ok" && typeof a.value === "number" ? a.value : null));
  }, [name]);
  if (details?.kind !== "ok") return <AnswerState answer={details} />;
  const info = (details.value ?? {}) as Record<string, unknown>;
  const licence = licenceText(info.license);
  const names = maintainerNames(info.maintainers);
  const about = typeof info.description === "string" ? packageLabel(name, info.description, language).description : null;
  const readme = typeof info.readme === "string" && info.readme.trim() !== "" ? readmeHtml(readmeForLanguage(info.readme, language)) : null;
  return (
    <div className="tvl-npm-details" data-part="npm-details">
      {typeof info.version === "string" && <p>{t("npmSearch.version", { version: info.version })}</p>}
      {about !== null && <p>{about}</p>}
      {licence !== null && <p>{t("npmSearch.license", { license: licence })}</p>}
      {names.length > 0 && <p>{t("npmSearch.maintainers", { names: names.join(", ") })}</p>}
      {downloads !== null && <p>{t("npmSearch.downloads", { count: downloads })}</p>}
      {/* Sanitised above: Markdown without raw HTML, then the allow-list. */}
      {readme !== null && <div className="tvl-npm-readme" data-part="npm-readme" onClick={keepPage} dangerouslySetInnerHTML={{ __html: readme }} />}
    </div>
  );
}

/**
 * `onChanged` is called after a package was installed here or a plug-in
 * was installed or removed anywhere else; `openPlugin` shows a plug-in
 * just installed (in a window of its own unless told otherwise).
 */
export function NpmSearch({ onChanged, openPlugin = openPluginWindow }: { onChanged?: () => void; openPlugin?: (snippetKey: string) => Promise<unknown> }) {
  const t = useT();
  const language = useContext(LanguageContext);
  const [keyword, setKeyword] = useState("");
  const [hits, setHits] = useState<NpmHit[] | null>(null);
  const [searching, setSearching] = useState(false);
  const [installed, setInstalled] = useState<string[]>([]);
  const [open, setOpen] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [npmMissing, setNpmMissing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // What the person asked for: a failure is said below the search box.
  const attempt = async (body: () => Promise<unknown>) => {
    setError(null);
    try {
      await body();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  };

  const reloadInstalled = () =>
    void installedPackages().then((a) => {
      if (a.kind === "ok" && Array.isArray(a.value)) setInstalled(a.value.filter((n): n is string => typeof n === "string"));
    });
  const changed = useRef(onChanged);
  changed.current = onChanged;
  useEffect(() => {
    reloadInstalled();
    void npmAvailable().then((a) => setNpmMissing(a.kind === "error"));
    // A plug-in removed in its own window is no longer installed here.
    const stop = onPluginsChanged(() => {
      reloadInstalled();
      changed.current?.();
    });
    return () => stop();
  }, []);

  const search = () =>
    attempt(async () => {
      setSearching(true);
      try {
        const answer = await searchPackages(keyword);
        if (answer.kind === "error") throw new Error(answer.message);
        setHits(answer.kind === "ok" ? npmHits(answer.value) : []);
      } finally {
        setSearching(false);
      }
    });

  const install = (name: string, update: boolean) =>
    attempt(async () => {
      setBusy(name);
      try {
        const snippetKey = await installPackage(name, update);
        reloadInstalled();
        await emit("plugin-list-changed");
        await openPlugin(snippetKey);
        changed.current?.();
      } finally {
        setBusy(null);
      }
    });

  return (
    <section className="tvl-npm-search" aria-label={t("npmSearch")} data-part="npm-search">
      <h2>{t("npmSearch")}</h2>
      {npmMissing && <p className="tvl-hint">{t("npmSearch.noNpm")}</p>}
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void search();
        }}
      >
        <input type="search" aria-label={t("npmSearch.search")} value={keyword} onChange={(e) => setKeyword(e.target.value)} />
        <button type="submit" disabled={searching}>
          {searching ? t("npmSearch.searching") : t("npmSearch.searchButton")}
        </button>
      </form>
      {error !== null && (
        <p className="tvl-panel-error" role="alert">
          {error}
        </p>
      )}
      {hits !== null && hits.length === 0 && <p className="tvl-empty">{t("npmSearch.noHits")}</p>}
      {hits !== null && hits.length > 0 && (
        <ul className="tvl-npm-hits">
          {hits.map((hit) => {
            const isInstalled = installed.includes(hit.name);
            const label = packageLabel(hit.name, hit.description, language);
            return (
              <li key={hit.name} data-package={hit.name} data-installed={isInstalled}>
                <strong>{label.title}</strong>
                <span className="tvl-muted">
                  {" "}
                  {hit.name}
                  {hit.version !== null && ` ${hit.version}`}
                </span>
                {label.description !== null && <p>{label.description}</p>}
                <div className="tvl-panel-actions">
                  <button type="button" onClick={() => setOpen(open === hit.name ? null : hit.name)}>
                    {t("npmSearch.details")}
                  </button>
                  <button type="button" disabled={busy !== null || npmMissing} onClick={() => void install(hit.name, isInstalled)}>
                    {busy === hit.name ? t("npmSearch.installing") : isInstalled ? t("npmSearch.update") : t("npmSearch.install")}
                  </button>
                  {isInstalled && <span className="tvl-muted">{t("npmSearch.installed")}</span>}
                </div>
                {open === hit.name && <PackageDetails name={hit.name} />}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
