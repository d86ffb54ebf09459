// Fill-in tokens inside rich text. A token stays the plain text it is
// stored as (nothing is added to the stored HTML); the editor only draws it
// as a chip, and offers the tokens on "/".
import { Extension, type Editor, type Range } from "@tiptap/core";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";
import type { Node as PmNode } from "@tiptap/pm/model";
import Suggestion, { type SuggestionProps, type SuggestionKeyDownProps } from "@tiptap/suggestion";
import { INSERTS, type InsertTool } from "./editorTools";

/** A token: a name with its arguments between two percent signs, or a nested snippet's "%s:…%". */
export const TOKEN = /%(?:[a-z]+(?:&[^%\s<>]*)?|s:[^%\s<>]+)%/gi;

/** Where the tokens in a document's text are. */
export function tokenRanges(doc: PmNode): { from: number; to: number }[] {
  const found: { from: number; to: number }[] = [];
  doc.descendants((node, pos) => {
    if (!node.isText || !node.text) return;
    for (const m of node.text.matchAll(TOKEN)) found.push({ from: pos + m.index, to: pos + m.index + m[0].length });
  });
  return found;
}

const chips = (doc: PmNode) => DecorationSet.create(doc, tokenRanges(doc).map((r) => Decoration.inline(r.from, r.to, { class: "tvl-token-chip" })));

/** Puts a token at the selection as text, so the stored form is the token itself. */
export function insertToken(editor: Editor, token: string, range?: Range, at?: "end"): void {
  const chain = editor.chain().focus(at);
  (range ? chain.deleteRange(range) : chain).insertContent({ type: "text", text: token }).run();
}

export interface TokenMenu {
  items: readonly InsertTool[];
  chosen: number;
  pick: (tool: InsertTool) => void;
  element: HTMLElement;
}

/**
 * The chips and the "/" menu. `show` is told what the menu lists (null when
 * it closes); `names` gives a tool's name in the user's language.
 */
export function richTokens(names: (id: string) => string, show: (menu: TokenMenu | null) => void) {
  return Extension.create({
    name: "fillInTokens",
    addProseMirrorPlugins() {
      const key = new PluginKey("fillInChips");
      const chipPlugin = new Plugin({
        key,
        state: {
          init: (_config, state) => chips(state.doc),
          apply: (tr, set) => (tr.docChanged ? chips(tr.doc) : set),
        },
        props: { decorations: (state) => key.getState(state) as DecorationSet },
      });
      let menu: TokenMenu | null = null;
      let unmount: (() => void) | null = null;
      const publish = (next: TokenMenu | null) => {
        menu = next;
        show(next);
      };
      const open = (props: SuggestionProps<InsertTool, InsertTool>) => {
        const element = menu?.element ?? document.createElement("div");
        if (!menu) {
          element.className = "tvl-token-menu";
          document.body.appendChild(element);
          unmount = props.mount(element);
        }
        publish({ items: props.items, chosen: Math.min(menu?.chosen ?? 0, Math.max(0, props.items.length - 1)), pick: (tool) => props.command(tool), element });
      };
      const close = () => {
        unmount?.();
        unmount = null;
        menu?.element.remove();
        publish(null);
      };
      const slash = Suggestion<InsertTool, InsertTool>({
        editor: this.editor,
        char: "/",
        pluginKey: new PluginKey("fillInMenu"),
        allowSpaces: true,
        items: ({ query }) => INSERTS.filter((tool) => names(tool.id).toLowerCase().includes(query.toLowerCase().trim())),
        command: ({ editor, range, props }) => insertToken(editor, props.token, range),
        render: () => ({
          onStart: open,
          onUpdate: open,
          onExit: close,
          onKeyDown: ({ event }: SuggestionKeyDownProps) => {
            if (!menu || menu.items.length === 0) return false;
            const count = menu.items.length;
            if (event.key === "ArrowDown" || event.key === "ArrowUp") {
              const step = event.key === "ArrowDown" ? 1 : count - 1;
              publish({ ...menu, chosen: (menu.chosen + step) % count });
              return true;
            }
            if (event.key === "Enter" || event.key === "Tab") {
              menu.pick(menu.items[menu.chosen]!);
              return true;
            }
            return false;
          },
        }),
      });
      return [chipPlugin, slash];
    },
  });
}
