import { useEffect, useState } from "react";
import { NotAvailableError } from "../../bridge/bridge";
import { captureAfterCountdown, closeWindow, toastState } from "./api";
import { NotAvailable } from "../../components/States";
import { useT } from "../../i18n/i18n";
import { parseHash } from "../../routes/routes";
import "../panels.css";

export const POLL_MS = 100;
export const POLL_LIMIT_MS = 20_000;
export const SUCCESS_MS = 800;
export const FADE_MS = 800;
export const COUNTDOWN_FROM = 3;

type Phase = "loading" | "success" | "fading";
type Sleep = (ms: number) => Promise<void>;

const sleep: Sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const close = () => closeWindow().catch((e) => console.warn("[Toast] Close failed:", (e as Error).message));

/**
 * Follows the toast plug-in's state: polls until it says "success" (or the
 * time is up), shows success, fades out and closes the window.
 */
export async function followToast(onPhase: (phase: Phase) => void, live: () => boolean, wait: Sleep = sleep): Promise<void> {
  for (let waited = 0; waited < POLL_LIMIT_MS && live(); waited += POLL_MS) {
    const state = await toastState();
    if (state?.status === "success") {
      onPhase("success");
      await wait(SUCCESS_MS);
      break;
    }
    await wait(POLL_MS);
  }
  if (!live()) return;
  onPhase("fading");
  await wait(FADE_MS);
  if (live()) await close();
}

/** The delayed capture's countdown: 3, 2, 1, then the capture. */
export async function countDown(onTick: (n: number) => void, live: () => boolean, wait: Sleep = sleep): Promise<void> {
  for (let n = COUNTDOWN_FROM; n > 0; n--) {
    if (!live()) return;
    onTick(n);
    await wait(1000);
  }
  if (!live()) return;
  await close();
  await captureAfterCountdown();
}

/** The fragment now: each show of the toast gives its window a new one. */
function useHash(): string {
  const [hash, setHash] = useState(window.location.hash);
  useEffect(() => {
    const follow = () => setHash(window.location.hash);
    window.addEventListener("hashchange", follow);
    return () => window.removeEventListener("hashchange", follow);
  }, []);
  return hash;
}

/** A show starts the page afresh, also when its window was up already. */
export default function ToastPage() {
  const hash = useHash();
  return <ToastShow key={hash} hash={hash} />;
}

function ToastShow({ hash }: { hash: string }) {
  const t = useT();
  const action = parseHash(hash).query.get("action") || "copy";
  const [phase, setPhase] = useState<Phase>("loading");
  const [count, setCount] = useState<number | null>(null);
  const [unavailable, setUnavailable] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    const failed = (e: unknown) => {
      if (e instanceof NotAvailableError) setUnavailable(e.command);
      else console.warn("[Toast] Failed:", (e as Error).message);
    };
    const running = action === "screenshot_delay" ? countDown(setCount, () => live) : followToast(setPhase, () => live);
    running.catch(failed);
    return () => {
      live = false;
    };
  }, [action]);

  if (unavailable !== null) return <NotAvailable command={unavailable} />;
  if (action === "screenshot_delay") {
    return (
      <div className="tvl-toast" role="status">
        {count !== null && t("toast.countdown", { n: count })}
      </div>
    );
  }
  const known = `toast.${action}`;
  const label = phase === "loading" ? t("toast.working") : t(known) === known ? t("toast.copy") : t(known);
  return (
    <div className="tvl-toast" role="status" data-phase={phase} data-fading={phase === "fading"}>
      {phase !== "loading" && <span aria-hidden="true">✓</span>}
      {label}
    </div>
  );
}
