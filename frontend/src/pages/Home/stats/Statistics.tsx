// The way into the usage statistics: the view and its data load only when
// the user opens it.
import { lazy, Suspense } from "react";
import { Spinner } from "../../../components/States";
import { useT } from "../../../i18n/i18n";
import { DialogButton } from "../bar/DialogButton";

const StatsPanel = lazy(() => import("./StatsPanel"));

export function StatsButton() {
  const t = useT();
  return (
    <DialogButton name="stats" label={t("statistics.open")} title={t("statistics.title")} className="tvl-stats">
      <Suspense fallback={<Spinner />}>
        <StatsPanel />
      </Suspense>
    </DialogButton>
  );
}
