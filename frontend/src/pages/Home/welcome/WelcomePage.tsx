// The first-run guide: what Tavrel needs from this desktop to expand
// abbreviations and capture the screen, checked and, where a request is
// possible, asked for; and the two choices a first start would otherwise
// make without a word (starting at log-in, usage statistics), shown as
// they stand so the person can change them there and then.
import { useCallback, useEffect, useState, type ReactNode } from "react";
import type { Answer, AnswerOf, ArgsOf, CommandName, TypedCommand } from "../../../bridge/bridge";
import { useT } from "../../../i18n/i18n";
import { ConfigForm } from "../../../settings/form";
import { INTERFACE_FIELDS } from "../../../settings/interfaceFields";
import { runCommand } from "../api";
import { BarAnswerNote } from "../bar/BarNote";
import { unavailableText } from "../../../components/unavailable";

/** A command that takes nothing, of the answer `T`. */
type Asked<T> = { [C in TypedCommand]: Record<string, never> extends ArgsOf<C> ? (AnswerOf<C> extends T ? C : never) : never }[TypedCommand];

/** The settings a first start takes on: asked in the guide, with their stored values. */
export const FIRST_RUN_CHOICES = INTERFACE_FIELDS.filter((f) => f.key === "autostart" || f.key === "analyticsEnabled");

interface Check {
  /** Which permission the row is about (a stable name for the page and its tests). */
  id: "accessibility" | "keyboard" | "screen" | "automation";
  check: Asked<boolean>;
  /** What the row's button runs when the check says no. */
  fix: Asked<unknown>;
  /**
   * A question only the feature itself answers: without it the feature is
   * not in this build, whatever the desktop would allow.
   */
  requires?: CommandName;
}

export const WELCOME_CHECKS: readonly Check[] = [
  { id: "accessibility", check: "check_accessibility", fix: "request_accessibility" },
  { id: "keyboard", check: "is_keyboard_running", fix: "retry_keyboard_init" },
  { id: "screen", check: "check_screen_capture_permission", fix: "open_screen_capture_settings", requires: "get_monitors" },
  { id: "automation", check: "check_automation_permission", fix: "open_automation_settings" },
];

function Row({ item, round, onChanged }: { item: Check; round: number; onChanged: () => void }) {
  const t = useT();
  const [state, setState] = useState<Answer<boolean> | null>(null);
  const [fix, setFix] = useState<Answer<unknown> | null>(null);
  const [fixing, setFixing] = useState(false);
  useEffect(() => {
    let live = true;
    void (async () => {
      if (item.requires !== undefined) {
        const feature = await runCommand(item.requires);
        if (feature.kind === "not-available") {
          if (live) setState(feature);
          return;
        }
      }
      const answer = await runCommand(item.check);
      if (live) setState(answer);
    })();
    return () => {
      live = false;
    };
  }, [item.check, item.requires, round]);

  let status: ReactNode;
  if (state === null) status = t("common.loading");
  else if (state.kind === "not-available") status = <span data-state="not-available" data-command={state.command}>{unavailableText(t, state.command)}</span>;
  else if (state.kind !== "ok") status = <BarAnswerNote answer={state} label={t(`welcome.${item.id}.title`)} />;
  else status = <strong>{t(state.value ? "welcome.granted" : "welcome.missing")}</strong>;

  return (
    <li className="tvl-welcome-check" data-permission={item.id} data-granted={state?.kind === "ok" ? state.value : undefined}>
      <h3>{t(`welcome.${item.id}.title`)}</h3>
      <p>{t(`welcome.${item.id}.body`)}</p>
      <p>{status}</p>
      {state?.kind === "ok" && !state.value && (
        <button
          type="button"
          disabled={fixing}
          data-fix={item.fix}
          onClick={async () => {
            setFixing(true);
            setFix(await runCommand(item.fix));
            setFixing(false);
            onChanged();
          }}
        >
          {t(`welcome.${item.id}.fix`)}
        </button>
      )}
      <BarAnswerNote answer={fix} label={t(`welcome.${item.id}.title`)} />
    </li>
  );
}

export function WelcomePage() {
  const t = useT();
  const [round, setRound] = useState(0);
  const recheck = useCallback(() => setRound((r) => r + 1), []);
  // A permission granted in another program shows when the user comes back.
  useEffect(() => {
    window.addEventListener("focus", recheck);
    return () => window.removeEventListener("focus", recheck);
  }, [recheck]);
  return (
    <section className="tvl-welcome" aria-labelledby="tvl-welcome-title">
      <h2 id="tvl-welcome-title">{t("welcome.title")}</h2>
      <p>{t("welcome.intro")}</p>
      <ul className="tvl-welcome-checks">
        {WELCOME_CHECKS.map((item) => (
          <Row key={item.id} item={item} round={round} onChanged={recheck} />
        ))}
      </ul>
      <p className="tvl-hint" data-platform-note>
        {t("welcome.platform")}
      </p>
      <button type="button" onClick={recheck}>
        {t("welcome.recheck")}
      </button>
      <div className="tvl-welcome-choices" data-first-run-choices="">
        <h3>{t("welcome.choices.title")}</h3>
        <p>{t("welcome.choices.body")}</p>
        <ConfigForm fields={FIRST_RUN_CHOICES} />
      </div>
    </section>
  );
}
