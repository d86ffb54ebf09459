// A saved version beside the content as it is now, line by line, with the
// words that changed inside a changed line marked.
import { useMemo } from "react";
import { useT } from "../../../i18n/i18n";
import { diffCounts, lineDiff } from "./diff";

const SIGN = { same: " ", added: "+", removed: "-" } as const;

export function DiffView({ before, after, title }: { before: string; after: string; title: string }) {
  const t = useT();
  const lines = useMemo(() => lineDiff(before, after), [before, after]);
  const { added, removed } = diffCounts(lines);
  return (
    <figure className="tvl-diff" aria-label={title}>
      <figcaption>
        {title} · {added === 0 && removed === 0 ? t("editors.diff.same") : t("editors.diff.counts", { added, removed })}
      </figcaption>
      <pre>
        {lines.map((line, i) => (
          <div key={i} className={`tvl-diff-${line.kind}`} data-diff={line.kind}>
            <span className="tvl-diff-no" aria-hidden="true">
              {line.oldLine ?? ""}
            </span>
            <span className="tvl-diff-no" aria-hidden="true">
              {line.newLine ?? ""}
            </span>
            <span className="tvl-diff-sign">{SIGN[line.kind]}</span>
            {line.parts
              ? line.parts.map((part, j) =>
                  !part.changed ? part.text : line.kind === "added" ? <ins key={j}>{part.text}</ins> : <del key={j}>{part.text}</del>,
                )
              : line.text}
          </div>
        ))}
      </pre>
    </figure>
  );
}
