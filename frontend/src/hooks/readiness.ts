// Pages start while the back end may still be starting: the shell handles
// nothing a page sends until its start-up sequence is done.
import { invoke } from "../bridge/bridge";

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export const SETUP_POLLS = 20;
export const SETUP_POLL_MS = 50;

/**
 * Polls `get_setup_status` until the back end says it is ready, at most 20
 * times 50 ms apart; after that the page renders anyway (a back end that
 * never says so must not leave the window blank). Resolves with the number
 * of polls made.
 */
export async function waitForSetup(): Promise<number> {
  for (let attempt = 1; attempt <= SETUP_POLLS; attempt++) {
    try {
      const status = await invoke("get_setup_status");
      if (status?.backendReady === true) {
        console.info(`[Setup] Backend ready (attempt ${attempt})`);
        return attempt;
      }
    } catch {
      // Not answering yet is the same as not ready.
    }
    if (attempt < SETUP_POLLS) await sleep(SETUP_POLL_MS);
  }
  console.warn("[Setup] Polling timeout, forcing ready...");
  return SETUP_POLLS;
}

export const HEALTH_TRIES = 10;

let healthWait: Promise<boolean> | null = null;

/**
 * Waits until `health_check` answers, up to 10 tries, waiting 50 × n ms after
 * the n-th failure. Concurrent callers share one wait. Resolves false when
 * the back end never answered.
 */
export function waitForBackend(): Promise<boolean> {
  healthWait ??= (async () => {
    for (let attempt = 1; attempt <= HEALTH_TRIES; attempt++) {
      try {
        await invoke("health_check");
        return true;
      } catch (error) {
        if (attempt === HEALTH_TRIES) {
          console.error("[Setup] Backend health check failed:", (error as Error).message);
          return false;
        }
        await sleep(50 * attempt);
      }
    }
    return false;
  })();
  return healthWait;
}

/** Forgets the shared wait (tests start each case afresh). */
export function resetBackendWait(): void {
  healthWait = null;
}
