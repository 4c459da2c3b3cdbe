// A small store of one immutable record: the state modules write to it, the page reads it
// through `useSyncExternalStore` (`subscribe` and `getSnapshot` are bound for that). Every
// change makes a new record, so a component compares what it reads by identity.

export type Listener = () => void;

export class Store<T extends object> {
  private snapshot: T;
  private readonly listeners = new Set<Listener>();

  constructor(
    initial: T,
    private readonly onListenerError: (error: unknown) => void = () => {},
  ) {
    this.snapshot = initial;
  }

  get(): T {
    return this.snapshot;
  }

  getSnapshot = (): T => this.snapshot;

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /** Merges the patch into a new record and tells every listener; one that throws is logged. */
  set(patch: Partial<T>): void {
    this.replace({ ...this.snapshot, ...patch });
  }

  replace(next: T): void {
    this.snapshot = next;
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch (error) {
        this.onListenerError(error);
      }
    }
  }

  clearListeners(): void {
    this.listeners.clear();
  }
}
