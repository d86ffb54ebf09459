import { useT } from "../../i18n/i18n";

/** Windows whose page is not part of this build yet. */
export function NotBuiltPage() {
  const t = useT();
  return (
    <div className="tvl-state tvl-state-unavailable" role="note" data-state="not-available">
      <h2>{t("common.notAvailable.title")}</h2>
      <p>{t("common.pageNotBuilt")}</p>
    </div>
  );
}
