// The rows of a list and the place of each key among them. A big group comes
// in a chunk at a time while the user scrolls: a chunk is appended in place
// and only its own keys are noted, so taking one in costs what the chunk
// holds, not what the list already has (no copy of the rows, no search for
// the chosen one).

export class KeyedRows<T> {
  /** The rows, in order; grows in place as chunks are appended. */
  readonly items: T[];
  private readonly places = new Map<string, number>();

  /** Takes `items` over (not copied): the caller hands it on and does not change it. */
  constructor(
    private readonly keyOf: (item: T) => string,
    items: T[] = [],
  ) {
    this.items = items;
    this.note(0);
  }

  /** Appends `more` after the rows there are. */
  append(more: readonly T[]): void {
    const from = this.items.length;
    for (const item of more) this.items.push(item);
    this.note(from);
  }

  /** The place of the first row with `key`; -1 when no row has it. */
  indexOf(key: string | null): number {
    return key === null ? -1 : (this.places.get(key) ?? -1);
  }

  private note(from: number): void {
    for (let i = from; i < this.items.length; i++) {
      const key = this.keyOf(this.items[i]!);
      if (!this.places.has(key)) this.places.set(key, i);
    }
  }
}
