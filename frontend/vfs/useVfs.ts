// The UI's view of the file system: a component that calls this re-renders on every change
// notification (file writes, cd, mounts coming and going).

import { useSyncExternalStore } from "react";
import { vfs as pageVfs, type VirtualFileSystem } from "./VirtualFileSystem";

export interface VfsSnapshot {
  vfs: VirtualFileSystem;
  /** Goes up by one on every notification. */
  revision: number;
}

export function useVfs(target: VirtualFileSystem = pageVfs): VfsSnapshot {
  const revision = useSyncExternalStore(target.subscribe, () => target.revision);
  return { vfs: target, revision };
}
