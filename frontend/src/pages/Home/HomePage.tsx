import { useCallback, useEffect, useState } from "react";
import { type Answer } from "../../bridge/bridge";
import { AnswerState } from "../../components/States";
import { useT } from "../../i18n/i18n";
import { ShareImport } from "../../library/ShareImport";
import { readLocal, writeLocal } from "../../storage/local";
import { groupRows, loadGroups, loadSnippets, type Group, type Snippet } from "./library";
import { StatusBar } from "./bar/StatusBar";
import { SuggestedSnippets } from "./suggestions/SuggestedSnippets";
import { WelcomePage } from "./welcome/WelcomePage";

function GroupTree({ selected, onSelect }: { selected: string | null; onSelect: (key: string) => void }) {
  const t = useT();
  const [answer, setAnswer] = useState<Answer<{ root: Group; groups: Group[] }> | null>(null);
  const load = useCallback(() => {
    setAnswer(null);
    void loadGroups().then(setAnswer);
  }, []);
  useEffect(load, [load]);
  if (answer?.kind !== "ok") return <AnswerState answer={answer} onRetry={load} />;
  const rows = groupRows(answer.value.root, answer.value.groups);
  if (rows.length === 0) return <p className="tvl-empty">{t("snippetList.noGroups")}</p>;
  return (
    <ul className="tvl-tree" role="tree" aria-label={t("snippetList.groups")}>
      {rows.map(({ group, depth }) => (
        <li key={group.key} role="treeitem" aria-selected={group.key === selected} style={{ paddingLeft: 12 + depth * 16 }}>
          <button type="button" className="tvl-row" data-group-key={group.key} onClick={() => onSelect(group.key)}>
            {group.title}
          </button>
        </li>
      ))}
    </ul>
  );
}

function SnippetList({ groupKey }: { groupKey: string | null }) {
  const t = useT();
  const [answer, setAnswer] = useState<Answer<Snippet[]> | null>(null);
  const load = useCallback(() => {
    if (groupKey === null) return;
    setAnswer(null);
    void loadSnippets(groupKey).then(setAnswer);
  }, [groupKey]);
  useEffect(load, [load]);
  if (groupKey === null) return <p className="tvl-empty">{t("snippetList.pickGroup")}</p>;
  if (answer?.kind !== "ok") return <AnswerState answer={answer} onRetry={load} />;
  if (answer.value.length === 0) return <p className="tvl-empty">{t("snippetList.noSnippets")}</p>;
  return (
    <ul className="tvl-list" aria-label={t("snippetList.snippets")}>
      {answer.value.map((s) => (
        <li key={s.key} className="tvl-row" data-snippet-key={s.key}>
          {s.description || t("snippetList.untitled")}
        </li>
      ))}
    </ul>
  );
}

export default function HomePage() {
  const t = useT();
  const [selected, setSelected] = useState<string | null>(() => readLocal("tavrel-selected-group-keys")[0] ?? null);
  const select = (key: string) => {
    setSelected(key);
    writeLocal("tavrel-selected-group-keys", [key]);
  };
  return (
    <div className="tvl-home">
      <h1 className="tvl-visually-hidden">{t("title.main")}</h1>
      <nav className="tvl-pane tvl-groups" aria-label={t("snippetList.groups")}>
        <h2>{t("snippetList.groups")}</h2>
        <GroupTree selected={selected} onSelect={select} />
      </nav>
      <section className="tvl-pane tvl-snippets" aria-label={t("snippetList.snippets")}>
        <h2>{t("snippetList.snippets")}</h2>
        {selected === null && <WelcomePage />}
        <SnippetList groupKey={selected} />
      </section>
      <StatusBar />
      <SuggestedSnippets groupKey={selected} />
      <ShareImport />
    </div>
  );
}
