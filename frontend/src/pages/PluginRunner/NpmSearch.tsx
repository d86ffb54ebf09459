// Finding plug-ins on the npm registry and installing them: each
// installed package becomes a plug-in snippet whose page opens at once.
import { useEffect, useState } from "react";
import { emit, type Answer } from "../../bridge/bridge";
import { AnswerState } from "../../components/States";
import { useT } from "../../i18n/i18n";
import { PanelError, useAttempt } from "../PanelError";
import { installedPackages, installPackage, npmAvailable, openPluginWindow, packageDetails, searchPackages, weeklyDownloads } from "./api";
import { licenceText, maintainerNames, npmHits, type NpmHit } from "./npmPackages";

function PackageDetails({ name }: { name: string }) {
  const t = useT();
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
  return (
    <div className="tvl-npm-details" data-part="npm-details">
      {typeof info.version === "string" && <p>{t("pluginRunner.npm.version", { version: info.version })}</p>}
      {typeof info.description === "string" && <p>{info.description}</p>}
      {licence !== null && <p>{t("pluginRunner.npm.license", { license: licence })}</p>}
      {names.length > 0 && <p>{t("pluginRunner.npm.maintainers", { names: names.join(", ") })}</p>}
      {downloads !== null && <p>{t("pluginRunner.npm.downloads", { count: downloads })}</p>}
      {typeof info.readme === "string" && info.readme !== "" && <pre className="tvl-npm-readme">{info.readme}</pre>}
    </div>
  );
}

export function NpmSearch({ onInstalled }: { onInstalled?: (snippetKey: string) => void }) {
  const t = useT();
  const [keyword, setKeyword] = useState("");
  const [hits, setHits] = useState<NpmHit[] | null>(null);
  const [searching, setSearching] = useState(false);
  const [installed, setInstalled] = useState<string[]>([]);
  const [open, setOpen] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [npmMissing, setNpmMissing] = useState(false);
  const { attempt, error } = useAttempt();

  const reloadInstalled = () =>
    void installedPackages().then((a) => {
      if (a.kind === "ok" && Array.isArray(a.value)) setInstalled(a.value.filter((n): n is string => typeof n === "string"));
    });
  useEffect(() => {
    reloadInstalled();
    void npmAvailable().then((a) => setNpmMissing(a.kind === "error"));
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
        await openPluginWindow(snippetKey);
        onInstalled?.(snippetKey);
      } finally {
        setBusy(null);
      }
    });

  return (
    <section className="tvl-npm-search" aria-label={t("pluginRunner.npm")} data-part="npm-search">
      <h2>{t("pluginRunner.npm")}</h2>
      {npmMissing && <p className="tvl-hint">{t("pluginRunner.npm.noNpm")}</p>}
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void search();
        }}
      >
        <input type="search" aria-label={t("pluginRunner.npm.search")} value={keyword} onChange={(e) => setKeyword(e.target.value)} />
        <button type="submit" disabled={searching}>
          {searching ? t("pluginRunner.npm.searching") : t("pluginRunner.npm.searchButton")}
        </button>
      </form>
      <PanelError message={error} />
      {hits !== null && hits.length === 0 && <p className="tvl-empty">{t("pluginRunner.npm.noHits")}</p>}
      {hits !== null && hits.length > 0 && (
        <ul className="tvl-npm-hits">
          {hits.map((hit) => {
            const isInstalled = installed.includes(hit.name);
            return (
              <li key={hit.name} data-package={hit.name} data-installed={isInstalled}>
                <strong>{hit.name}</strong>
                {hit.version !== null && <span className="tvl-muted"> {hit.version}</span>}
                {hit.description !== null && <p>{hit.description}</p>}
                <div className="tvl-panel-actions">
                  <button type="button" onClick={() => setOpen(open === hit.name ? null : hit.name)}>
                    {t("pluginRunner.npm.details")}
                  </button>
                  <button type="button" disabled={busy !== null || npmMissing} onClick={() => void install(hit.name, isInstalled)}>
                    {busy === hit.name ? t("pluginRunner.npm.installing") : isInstalled ? t("pluginRunner.npm.update") : t("pluginRunner.npm.install")}
                  </button>
                  {isInstalled && <span className="tvl-muted">{t("pluginRunner.npm.installed")}</span>}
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
