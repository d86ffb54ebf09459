/** A failure the user caused, said where the panel shows it; the panel stays usable. */
export function PanelError({ message }: { message: string | null }) {
  if (message === null) return null;
  return (
    <p className="tvl-panel-error" role="alert">
      {message}
    </p>
  );
}
