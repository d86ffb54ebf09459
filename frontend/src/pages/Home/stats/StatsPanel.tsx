// The local usage statistics: totals, today against the daily goal, the
// streak, the most used abbreviations, the last days and the achievements.
import { useCallback, useEffect, useState } from "react";
import type { Answer } from "../../../bridge/bridge";
import type { UsageStats } from "../../../bridge/commands";
import { AnswerState, ErrorState } from "../../../components/States";
import { unavailableText } from "../../../components/unavailable";
import { useT } from "../../../i18n/i18n";
import { useGlobal } from "../../../settings/GlobalConfig";
import { resetUsageStats, setDailyGoal, usageStats } from "../api";

/** The statistics as the back end answers them. */
export type { UsageStats };

export const DEFAULT_DAILY_GOAL = 20;
export const MAX_DAILY_GOAL = 100_000;

/** The goal typed by the user, or null when it is not a whole number from 1 to the maximum. */
export function parseGoal(text: string): number | null {
  if (!/^\s*\d+\s*$/.test(text)) return null;
  const goal = Number(text.trim());
  return goal >= 1 && goal <= MAX_DAILY_GOAL ? goal : null;
}

function Goal({ today, goal, onSaved }: { today: number; goal: number; onSaved: () => void }) {
  const t = useT();
  const [text, setText] = useState(String(goal));
  const [error, setError] = useState<string | null>(null);
  const save = async () => {
    const parsed = parseGoal(text);
    if (parsed === null) {
      setError(t("statistics.goal.invalid", { max: MAX_DAILY_GOAL }));
      return;
    }
    const answer = await setDailyGoal(parsed);
    if (answer.kind === "ok") {
      setError(null);
      onSaved();
    } else {
      setError(answer.kind === "not-available" ? unavailableText(t, answer.command) : answer.message);
    }
  };
  const percent = goal > 0 ? Math.min(100, Math.round((today / goal) * 100)) : 0;
  return (
    <section className="tvl-stats-goal">
      <p>{t("statistics.goal.today", { today, goal })}</p>
      <progress max={100} value={percent} aria-label={t("statistics.goal.title")} />
      <label>
        {t("statistics.goal.title")}{" "}
        <input inputMode="numeric" value={text} onChange={(e) => setText(e.target.value)} aria-invalid={error !== null} />
      </label>{" "}
      <button type="button" onClick={() => void save()}>
        {t("statistics.goal.save")}
      </button>
      {error && (
        <p role="alert" className="tvl-bar-error">
          {error}
        </p>
      )}
    </section>
  );
}

export default function StatsPanel() {
  const t = useT();
  const { config, getConfig } = useGlobal();
  const [stats, setStats] = useState<Answer<UsageStats> | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [resetError, setResetError] = useState<string | null>(null);
  const load = useCallback(() => {
    setStats(null);
    void usageStats().then(setStats);
  }, []);
  useEffect(load, [load]);

  if (stats?.kind !== "ok") return <AnswerState answer={stats} onRetry={load} />;
  const s = stats.value;
  const goal = typeof config?.dailyGoal === "number" ? config.dailyGoal : DEFAULT_DAILY_GOAL;
  const busiest = Math.max(1, ...s.daily_trend.map((d) => d.count));
  return (
    <div className="tvl-stats-panel">
      <dl className="tvl-stats-totals">
        {(
          [
            ["total", s.total_expansions],
            ["saved", s.total_chars_saved],
            ["today", s.today_expansions],
            ["week", s.week_expansions],
            ["month", s.month_expansions],
            ["streak", s.streak],
          ] as const
        ).map(([key, value]) => (
          <div key={key} data-stat={key}>
            <dt>{t(`statistics.${key}`)}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      <Goal key={goal} today={s.today_expansions} goal={goal} onSaved={() => void getConfig()} />
      {s.top_snippets.length > 0 && (
        <section>
          <h3>{t("statistics.top")}</h3>
          <ol>
            {s.top_snippets.map((top) => (
              <li key={top.abbr}>
                <code>{top.abbr}</code> {t("statistics.times", { count: top.count })}
              </li>
            ))}
          </ol>
        </section>
      )}
      {s.daily_trend.length > 0 && (
        <section>
          <h3>{t("statistics.trend")}</h3>
          <ul className="tvl-stats-trend">
            {s.daily_trend.map((day) => (
              <li key={day.date} title={t("statistics.times", { count: day.count })}>
                <span>{day.date}</span>
                <span className="tvl-stats-bar" style={{ width: `${(day.count / busiest) * 100}%` }} />
              </li>
            ))}
          </ul>
        </section>
      )}
      {s.achievements.length > 0 && (
        <section>
          <h3>{t("statistics.achievements")}</h3>
          <ul className="tvl-list">
            {s.achievements.map((a) => (
              <li key={a.id} className="tvl-row" data-unlocked={a.unlocked}>
                <strong>{a.name}</strong> — {a.description}
                {a.unlocked ? ` ✓` : ""}
              </li>
            ))}
          </ul>
        </section>
      )}
      <div className="tvl-actions">
        <button
          type="button"
          data-stats="reset"
          onClick={async () => {
            if (!confirming) {
              setConfirming(true);
              return;
            }
            setConfirming(false);
            const answer = await resetUsageStats();
            if (answer.kind === "ok") {
              setResetError(null);
              load();
            } else {
              setResetError(answer.kind === "not-available" ? unavailableText(t, answer.command) : answer.message);
            }
          }}
        >
          {t(confirming ? "statistics.resetConfirm" : "statistics.reset")}
        </button>
      </div>
      {resetError && <ErrorState message={resetError} />}
    </div>
  );
}
