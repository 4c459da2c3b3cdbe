// A fresh file system per test, optionally with a mounted in-memory store, and a helper that
// runs one line over it. Only tests import this module.
import { VirtualFileSystem } from "../../vfs/VirtualFileSystem";
import { MemoryProvider, type MemoryProviderOptions } from "../../vfs/testing/memoryProvider";
import { runVirtualShellOn } from "../executor";
import type { ShellOptions } from "../types";

/** Local storage in memory; `full` makes it refuse every save, like a browser over quota. */
export class MemoryStorage {
  readonly data = new Map<string, string>();
  writes = 0;
  full = false;
  getItem(key: string) {
    return this.data.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    if (this.full) throw new Error("QuotaExceededError");
    this.writes++;
    this.data.set(key, value);
  }
}

export interface Fixture {
  fs: VirtualFileSystem;
  storage: MemoryStorage;
  run: (line: string, options?: ShellOptions) => ReturnType<typeof runVirtualShellOn>;
  /** Local files by absolute path, written with their parents. */
  write: (files: Record<string, string>) => void;
  text: (path: string) => string | undefined;
}

export function makeFixture(files: Record<string, string> = {}): Fixture {
  const storage = new MemoryStorage();
  const fs = new VirtualFileSystem({ storage, log: { warn: () => {} } });
  // One save for the whole set keeps large fixtures cheap.
  const write = (entries: Record<string, string>) => {
    const batch = fs.beginBatch();
    batch.run(() => {
      for (const [path, text] of Object.entries(entries)) {
        const answer = fs.write(path, text);
        if (answer.error) throw new Error(answer.error);
      }
    });
    batch.end();
  };
  write(files);
  return {
    fs,
    storage,
    run: (line, options) => runVirtualShellOn(fs, line, options),
    write,
    text: (path) => {
      const node = fs.fs.get(path);
      return node && node.type === "file" ? node.content : undefined;
    },
  };
}

export async function mountMemory(
  fixture: Fixture,
  root: string,
  options: MemoryProviderOptions = {},
): Promise<MemoryProvider> {
  const provider = new MemoryProvider(options);
  await fixture.fs.mounts.mount(root, provider);
  return provider;
}
