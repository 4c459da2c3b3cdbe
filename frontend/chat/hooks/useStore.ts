// The one binding of a chat store to React: the component renders again on every change.
import { useSyncExternalStore } from "react";
import type { Store } from "../controllers/store";

export function useStore<T extends object>(store: Store<T>): T {
  return useSyncExternalStore(store.subscribe, store.getSnapshot);
}
