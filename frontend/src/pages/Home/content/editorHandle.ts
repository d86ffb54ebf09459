/** What the content's toolbar reaches of an editor. */
export interface EditorHandle {
  /** Puts the token in place of the selection (at the caret), as an edit the user can undo. */
  insert(token: string): void;
  /** The text selected, or "" when none is. */
  selection(): string;
}
