import { useCallback, useState } from "react";
import { NotAvailableError } from "../bridge/bridge";

/** A failure the user caused, said where the panel shows it; the panel stays usable. */
export function PanelError({ message }: { message: string | null }) {
  if (message === null) return null;
  return (
    <p className="tvl-panel-error" role="alert">
      {message}
    </p>
  );
}

/**
 * Runs what the user asked for: a failure becomes the message to show, or
 * the not-available state when the command has no body in this build.
 */
export function useAttempt() {
  const [error, setError] = useState<string | null>(null);
  const [unavailable, setUnavailable] = useState<string | null>(null);
  const attempt = useCallback(async (body: () => Promise<unknown>) => {
    setError(null);
    try {
      await body();
    } catch (e) {
      if (e instanceof NotAvailableError) setUnavailable(e.command);
      else setError(e instanceof Error ? e.message : String(e));
    }
  }, []);
  return { attempt, error, setError, unavailable, setUnavailable };
}
