import { Suspense, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { GlobalConfigProvider } from "./settings/GlobalConfig";
import { LanguageContext } from "./i18n/i18n";
import { currentLanguage } from "./i18n/language";
import { waitForSetup } from "./hooks/readiness";
import { Spinner } from "./components/States";
import { Router, Voice } from "./routes/Router";
import { applyTheme, paletteFor, themeChoice, themeName, type CustomTokens } from "./theme/theme";
import { readLocal, writeLocal } from "./storage/local";
import { startClipboardRecorder } from "./clipboard/listener";
import { applyCustomCss, startMainRelays, watchSettingsShortcut } from "./hooks/appServices";
import { startAiResults, takesAiResults, type CopyOutcome } from "./hooks/aiResults";
import { useGlobal } from "./settings/GlobalConfig";
import { markStep } from "./perf/timeline";
import { useT } from "./i18n/i18n";
import { earlyValue, request } from "./bridge/bridge";

/** What runs only in the main window: the clipboard recorder and the relays. */
function MainWindowServices() {
  useEffect(() => startClipboardRecorder(), []);
  useEffect(() => startMainRelays((path) => console.info("[Logs] exported to", path)), []);
  return null;
}

/** What every window runs beside its page: the user's style sheet and the settings shortcut. */
function WindowServices() {
  const { config } = useGlobal();
  const shortcut = useRef<unknown>(null);
  shortcut.current = config?.toggleSettingsHotkey;
  useEffect(() => applyCustomCss(config?.customCss), [config?.customCss]);
  useEffect(() => watchSettingsShortcut(() => shortcut.current), []);
  return null;
}

/** Takes the AI answers' code and snippets, and says where code went when no field took it. */
function AiResults() {
  const t = useT();
  const [outcome, setOutcome] = useState<CopyOutcome | null>(null);
  useEffect(() => startAiResults(setOutcome), []);
  if (outcome === null) return null;
  return (
    <div className="tvl-notice-area" aria-live="polite">
      <div className={`tvl-notice tvl-notice-${outcome === "copied" ? "info" : "error"}`} role={outcome === "copied" ? "status" : "alert"}>
        <span>{t(outcome === "copied" ? "ai.code.copied" : "ai.code.notCopied")}</span>
        <button type="button" onClick={() => setOutcome(null)} aria-label={t("ai.code.dismiss")}>
          ×
        </button>
      </div>
    </div>
  );
}

let bootWait: Promise<number> | null = null;
/** The back end said it was ready before the window's script ran (an early call). */
let bootReady = false;

/**
 * Starts the wait for the back end as the window's script runs, so that its
 * first answer is on its way while React renders and paints the first
 * frame; the gate takes this wait (once) instead of starting its own. When
 * the page's start asked already and the back end said it is ready, the
 * gate opens in its first render.
 */
export function startSetupWait(): void {
  const early = earlyValue("get_setup_status");
  bootReady = (early?.value as { backendReady?: unknown } | null | undefined)?.backendReady === true;
  bootWait ??= waitForSetup();
}

/** Children render once the back end says it is ready (or stopped answering). */
export function BackendGate({ children }: { children: ReactNode }) {
  // A back end that was ready once stays so: no wait for it again.
  const [ready, setReady] = useState(() => bootReady);
  // Before the first frame: an effect would hear the answer only after that
  // frame had painted.
  useLayoutEffect(() => {
    let live = true;
    const wait = bootWait ?? waitForSetup();
    bootWait = null;
    bootReady = false;
    if (ready) markStep("backend-ready");
    void wait.then(() => {
      if (!ready) markStep("backend-ready");
      if (live) setReady(true);
    });
    return () => {
      live = false;
    };
    // The wait starts once, with the gate.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return ready ? children : <Spinner />;
}

/**
 * Keeps the window styled as the stored theme, also when another window
 * changes it. Applied in a layout effect ahead of the page, whose own layout
 * effects (the clipboard list measures itself) then lay it out already in
 * the theme: from a passive effect the theme came after the window's first
 * commit had painted, in the default colours (a light flash in a dark
 * theme), and every element was styled once more for the next frame.
 */
function Theme({ label, children }: { label: string; children: ReactNode }) {
  return (
    <>
      <StoredTheme label={label} />
      {children}
    </>
  );
}

/**
 * The user's choice in the settings record decides each window's look: a
 * change made in one window reaches every other one with the settings'
 * announcement, and a restart finds it in the store. The palette shown is
 * kept on this machine too, so that the next window paints its first frame
 * in it before the record has arrived.
 */
function ChosenTheme({ label }: { label: string }) {
  const { config } = useGlobal();
  const choice = config === null ? null : themeChoice(config.theme);
  useLayoutEffect(() => {
    if (choice === null) return;
    let live = true;
    const show = (kind: "light" | "dark") => {
      if (!live) return;
      const palette = paletteFor(kind, themeName(readLocal("theme")));
      if (themeName(readLocal("theme")) !== palette) writeLocal("theme", palette);
      applyTheme(label, palette, readLocal("custom-theme-tokens") as CustomTokens);
    };
    if (choice !== "system") {
      show(choice);
      return () => {
        live = false;
      };
    }
    const media = typeof window.matchMedia === "function" ? window.matchMedia("(prefers-color-scheme: dark)") : null;
    // The desktop's preference as the back end reads it; the engine's own
    // when the back end cannot say.
    const follow = () =>
      void request("get_system_theme").then((answer) =>
        show(answer.kind === "ok" ? (answer.value === "dark" ? "dark" : "light") : media?.matches ? "dark" : "light"),
      );
    follow();
    window.addEventListener("focus", follow);
    media?.addEventListener?.("change", follow);
    return () => {
      live = false;
      window.removeEventListener("focus", follow);
      media?.removeEventListener?.("change", follow);
    };
  }, [label, choice]);
  return null;
}

function StoredTheme({ label }: { label: string }) {
  useLayoutEffect(() => {
    const apply = () => applyTheme(label, themeName(readLocal("theme")), readLocal("custom-theme-tokens") as CustomTokens);
    apply();
    const onStorage = (e: StorageEvent) => {
      if (e.key === "theme" || e.key === "custom-theme-tokens") apply();
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, [label]);
  return null;
}

export function App({ label }: { label: string }) {
  const language = currentLanguage();
  if (label === "voice") {
    // The voice capsule runs none of the shared services, and shows its page whatever the route.
    return (
      <LanguageContext.Provider value={language}>
        <Theme label={label}>
          <Suspense fallback={<Spinner />}>
            <Voice />
          </Suspense>
        </Theme>
      </LanguageContext.Provider>
    );
  }
  return (
    <LanguageContext.Provider value={language}>
      <BackendGate>
        <GlobalConfigProvider>
          <Theme label={label}>
            <ChosenTheme label={label} />
            <WindowServices />
            {takesAiResults(label) && <AiResults />}
            {label === "main" && <MainWindowServices />}
            <div className="app-root">
              <Router />
            </div>
          </Theme>
        </GlobalConfigProvider>
      </BackendGate>
    </LanguageContext.Provider>
  );
}
