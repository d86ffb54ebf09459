// English texts of the snippet editor's content editors and tools.
export const enEditors: Record<string, string> = {
  "editors.language.rich": "rich text",
  "editors.rich.toolbar": "Formatting",
  "editors.rich.bold": "Bold",
  "editors.rich.italic": "Italic",
  "editors.rich.underline": "Underline",
  "editors.rich.bullets": "Bulleted list",
  "editors.rich.numbers": "Numbered list",
  "editors.rich.clear": "Clear formatting",
  "editors.rich.link": "Link",
  "editors.rich.linkAddress": "Link address (https, mailto or tel)",
  "editors.rich.linkAdd": "Add link",
  "editors.rich.source": "HTML source",
  "editors.diff.compare": "Compare",
  "editors.diff.title": "Version of {{when}} → now",
  "editors.diff.same": "no differences",
  "editors.diff.counts": "{{added}} lines added, {{removed}} removed",
};
