import { useEffect, useRef, useState } from "react";
import { listen } from "../../bridge/bridge";
import { makeTracker } from "../../hooks/analytics";
import { useGlobal } from "../../settings/GlobalConfig";
import { useT } from "../../i18n/i18n";
import { readLocal, readOptional, removeLocal, writeLocal } from "../../storage/local";
import { filterNav, knownPage, singlePage } from "./navigation";
import { SETTINGS_FIELD_LABELS, SETTINGS_PAGES } from "./pages";

export default function SettingsPage() {
  const t = useT();
  const [query, setQuery] = useState("");
  const [page, setPage] = useState(() => {
    // A page that sent the user here names the page to open, once.
    // It becomes the selected page, so that a second render (or the next
    // opening) stays there.
    const pending = readOptional<string>("tavrel-settings-section");
    if (pending === null) return knownPage(readLocal("tavrel-settings-selected"));
    removeLocal("tavrel-settings-section");
    writeLocal("tavrel-settings-selected", knownPage(pending));
    return knownPage(pending);
  });
  const label = (key: string) => t(`settings.nav.${key}`);
  const open = (key: string) => {
    setPage(key);
    writeLocal("tavrel-settings-selected", key);
  };
  const { config } = useGlobal();
  const configRef = useRef(config);
  configRef.current = config;
  useEffect(() => void makeTracker(() => configRef.current).trackPageView("settings"), []);
  useEffect(
    () =>
      listen<{ tab?: unknown } | null>("settings-navigate", (payload) => {
        if (typeof payload?.tab !== "string") return;
        const key = knownPage(payload.tab);
        setPage(key);
        writeLocal("tavrel-settings-selected", key);
        setQuery("");
      }),
    [],
  );
  const categories = filterNav(query, label, (key) => (SETTINGS_FIELD_LABELS[key] ?? []).map((field) => t(field)));
  return (
    <div className="tvl-settings">
      <nav className="tvl-pane tvl-settings-nav" aria-label={t("title.settings")}>
        <input type="search" aria-label={t("settings.search")} placeholder={t("settings.search")} value={query} onChange={(e) => setQuery(e.target.value)} />
        {categories.length === 0 && <p className="tvl-empty">{t("settings.noMatch")}</p>}
        {categories.map((c) => (
          // A search that leaves one page of a category still names the
          // page, under its category.
          <div key={c.key} className="tvl-settings-category">
            {!singlePage(c.key) && <h3>{label(c.key)}</h3>}
            {c.pages.map((p) => (
              <button key={p.key} type="button" className="tvl-row" aria-current={p.key === page ? "page" : undefined} data-settings-page={p.key} onClick={() => open(p.key)}>
                {singlePage(c.key) ? label(c.key) : label(p.key)}
              </button>
            ))}
          </div>
        ))}
      </nav>
      <section className="tvl-pane tvl-settings-page" aria-label={label(page)}>
        <h2>{label(page)}</h2>
        <div key={page}>{SETTINGS_PAGES[page]?.() ?? (
          <div className="tvl-state" role="note" data-state="not-available">
            <p>{t("settings.pageLater")}</p>
          </div>
        )}</div>
      </section>
    </div>
  );
}
