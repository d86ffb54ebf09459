// Ready-made snippet sets: each becomes a new group of the library, made
// through the same commands as the user's own groups.
import { useState } from "react";
import { useT } from "../../i18n/i18n";
import { readLocal, writeLocal } from "../../storage/local";
import { addSnippet, createGroup } from "./api";
import { rawSnippet, type Group } from "./library";
import { useReport } from "./notice";

interface Entry {
  description: string;
  abbr: string;
  content: string;
}

export const BUILTIN_SETS: Readonly<Record<string, { title: string; snippets: readonly Entry[] }>> = {
  identity: {
    title: "home.builtin.identity",
    snippets: [
      { description: "Email sign-off", abbr: ";regards", content: "Best regards,\n" },
      { description: "Thanks", abbr: ";thx", content: "Thank you for your message." },
      { description: "Meeting follow-up", abbr: ";follow", content: "Following up on our meeting: " },
    ],
  },
  symbols: {
    title: "home.builtin.symbols",
    snippets: [
      { description: "Arrow", abbr: ";arrow", content: "→" },
      { description: "Check mark", abbr: ";check", content: "✓" },
      { description: "Degree", abbr: ";deg", content: "°" },
      { description: "Ellipsis", abbr: ";...", content: "…" },
    ],
  },
  markdown: {
    title: "home.builtin.markdown",
    snippets: [
      { description: "Code block", abbr: ";code", content: "```\n\n```" },
      { description: "Table", abbr: ";table", content: "| A | B |\n|---|---|\n|   |   |" },
      { description: "Task", abbr: ";task", content: "- [ ] " },
    ],
  },
};

export function BuiltinPicker({ rootKey, onCreated }: { rootKey: string; onCreated: (group: Group) => void }) {
  const t = useT();
  const report = useReport();
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const stored = readLocal("tavrel-buildin-picker");
  const [category, setCategory] = useState<string>(stored in BUILTIN_SETS ? stored : "identity");

  const add = async () => {
    const set = BUILTIN_SETS[category];
    if (!set || busy) return;
    setBusy(true);
    try {
      const group = await createGroup(t(set.title), rootKey);
      if (!report(group) || group.kind !== "ok") return;
      for (const s of set.snippets) {
        const made = await addSnippet(rawSnippet(s.description, s.content, s.abbr), group.value.key);
        if (!report(made)) break;
      }
      setOpen(false);
      onCreated(group.value);
    } finally {
      setBusy(false);
    }
  };

  if (!open) {
    return (
      <button type="button" onClick={() => setOpen(true)}>
        {t("home.builtin.open")}
      </button>
    );
  }
  return (
    <div className="tvl-inline-form" role="group" aria-label={t("home.builtin.open")}>
      <label>
        {t("home.builtin.category")}
        <select
          aria-label={t("home.builtin.category")}
          value={category}
          onChange={(e) => {
            setCategory(e.target.value);
            writeLocal("tavrel-buildin-picker", e.target.value);
          }}
        >
          {Object.entries(BUILTIN_SETS).map(([key, set]) => (
            <option key={key} value={key}>
              {t(set.title)}
            </option>
          ))}
        </select>
      </label>
      <button type="button" disabled={busy} onClick={() => void add()}>
        {t("home.builtin.add")}
      </button>
      <button type="button" onClick={() => setOpen(false)}>
        {t("home.cancel")}
      </button>
    </div>
  );
}
