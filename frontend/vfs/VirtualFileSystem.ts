// The page-wide file system: a small local tree kept in local storage, the current
// directory, change notification, and the entry points that hand every asynchronous
// operation to the mount table. One instance (`vfs`) serves the whole page.

import { HOME_DIR, MOUNT_GUARD_TEXT, WELL_KNOWN_MOUNT_ROOTS, notMountedYet } from "./constants";
import { MountTable } from "./MountTable";
import { compileGlob } from "./glob";
import { baseName, isAtOrBelow, joinPath, normalize, parentOf, resolveFrom } from "./paths";
import type { AnyNode, KeyValueStorage, MountedNode, VfsDirNode, VfsNode, VfsResult, WriteOptions } from "./types";
import { VFS_KEY } from "../foundation/storageKeys";

export const WELCOME_TEXT =
  "# Welcome to Ostrilon AI\n\nThis is your virtual filesystem.\nUse commands like ls, cat, mkdir to explore!\n";
export const MOUNTED_READ_TEXT = "Mounted file requires asynchronous read";
export const PROTECTED_DIR_TEXT = "rm: Cannot remove protected directory";
export const SAVE_WARNING = "[VFS] localStorage save failed:";
export const STORAGE_FULL_SUFFIX = "Storage full; change not saved";

const PROTECTED_DIRS: ReadonlySet<string> = new Set(["/", "/home", HOME_DIR]);

export interface VfsEnvironment {
  /** Where the tree is kept; null keeps it in memory only (outside a page, and in tests). */
  storage: KeyValueStorage | null;
  log?: Pick<Console, "warn">;
  /** Pending deferred changes are written when this target fires "pagehide". */
  pagehideTarget?: EventTarget;
}

const ok = <T extends string | string[]>(result: T): VfsResult<T> => ({ result });
const fail = (error: string): { error: string } => ({ error });

const EMPTY_DIR: VfsDirNode = Object.freeze({ type: "dir", children: Object.freeze([]) as readonly string[] });

export function defaultTree(): Map<string, VfsNode> {
  const dir = (...children: string[]): VfsNode => ({ type: "dir", children });
  return new Map<string, VfsNode>([
    ["/", dir("home", "tmp")],
    ["/home", dir("user")],
    [HOME_DIR, dir("README.md", "notes")],
    [HOME_DIR + "/README.md", { type: "file", content: WELCOME_TEXT }],
    [HOME_DIR + "/notes", dir()],
    ["/tmp", dir()],
  ]);
}

/** Reads a stored tree. Anything that would make an operation misbehave (not an object,
 * a node of the wrong shape, a key that is not a normalized path, a node without a
 * directory above it, no root directory) gives null, and the caller uses the default tree. */
export function parseStoredTree(text: string): Map<string, VfsNode> | null {
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof data !== "object" || data === null || Array.isArray(data)) return null;
  const fs = new Map<string, VfsNode>();
  for (const [path, value] of Object.entries(data as Record<string, unknown>)) {
    if (normalize(path) !== path) return null;
    const node = readNode(value);
    if (!node) return null;
    fs.set(path, node);
  }
  if (fs.get("/")?.type !== "dir") return null;
  for (const path of fs.keys()) {
    if (path !== "/" && fs.get(parentOf(path))?.type !== "dir") return null;
  }
  return fs;
}

function readNode(value: unknown): VfsNode | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as { type?: unknown; children?: unknown; content?: unknown };
  if (v.type === "file") return typeof v.content === "string" ? { type: "file", content: v.content } : null;
  if (v.type !== "dir" || !Array.isArray(v.children)) return null;
  const names = v.children as unknown[];
  if (!names.every((n) => typeof n === "string" && n !== "" && n !== "." && n !== ".." && !n.includes("/"))) {
    return null;
  }
  return { type: "dir", children: names as string[] };
}

interface JournalEntry {
  path: string;
  /** The node before the change; undefined when there was none. */
  before: VfsNode | undefined;
  batch: SaveBatch | null;
  /** "write: p" and the like, naming the operation in a save failure. */
  label: string;
}

/** A run of local-tree changes whose saving waits until `end`, so that a long shell line
 * writes the tree once instead of once per command. Only the calls made inside `run` are
 * deferred; every other caller still gets a change that is saved when it answers. */
export class SaveBatch {
  private lostLabel: string | undefined;
  private ended = false;

  constructor(private readonly owner: VirtualFileSystem) {}

  /** Runs `work` (synchronously) with its local-tree saves deferred to `end`. */
  run<T>(work: () => T): T {
    if (this.ended) return work();
    return this.owner.withBatch(this, work);
  }

  /** Saves what is pending. An error when this batch's changes could not be stored: they are
   * rolled back then, so memory and storage agree again. */
  end(): VfsResult<string> {
    if (!this.ended) {
      this.ended = true;
      this.owner.flush();
    }
    return this.lostLabel === undefined ? ok("") : fail(`${this.lostLabel}: ${STORAGE_FULL_SUFFIX}`);
  }

  /** Called by the rollback for each of this batch's changes it undoes, newest first. */
  markLost(label: string): void {
    this.lostLabel = label;
  }
}

export class VirtualFileSystem {
  readonly storageKey = VFS_KEY;
  /** The local tree: absolute normalized path → node. */
  fs: Map<string, VfsNode>;
  cwd: string = HOME_DIR;
  readonly listeners = new Set<() => void>();
  readonly mounts: MountTable;
  /** A status text about the cloud website mount; empty when there is nothing to say. */
  cloudStatus = "";
  /** Goes up by one on every notification. */
  revision = 0;

  private readonly storage: KeyValueStorage | null;
  private readonly log: Pick<Console, "warn">;
  /** Changes not yet stored, oldest first; undone newest first when a save fails. */
  private journal: JournalEntry[] = [];
  private activeBatch: SaveBatch | null = null;
  private readonly nodeJson = new WeakMap<VfsNode, string>();

  constructor(env: VfsEnvironment) {
    this.storage = env.storage;
    this.log = env.log ?? console;
    this.fs = this.load();
    this.mounts = new MountTable(this);
    env.pagehideTarget?.addEventListener("pagehide", () => this.flush());
  }

  private load(): Map<string, VfsNode> {
    let text: string | null = null;
    try {
      text = this.storage ? this.storage.getItem(this.storageKey) : null;
    } catch {
      text = null;
    }
    return (text !== null && parseStoredTree(text)) || defaultTree();
  }

  // ---- paths ----

  resolve = (p?: string | null): string => resolveFrom(this.cwd, p);
  normalize = (p: string): string => normalize(p);
  /** The normalized, resolved form every operation works on. */
  path(p?: string | null): string {
    return normalize(this.resolve(p));
  }

  // ---- change notification ----

  subscribe = (callback: () => void): (() => void) => {
    this.listeners.add(callback);
    return () => {
      this.listeners.delete(callback);
    };
  };

  notify(): void {
    this.revision++;
    for (const callback of [...this.listeners]) {
      try {
        callback();
      } catch (err) {
        // One broken view must not break the file operation that notified it.
        this.log.warn("[VFS] change listener failed:", err);
      }
    }
  }

  // ---- reading ----

  get(p?: string | null): AnyNode | null {
    const path = this.path(p);
    const mounted = this.mounts.get(path);
    if (mounted !== undefined) return mounted;
    return this.fs.get(path) ?? null;
  }

  exists(p?: string | null): boolean {
    return this.get(p) !== null;
  }

  ls(p?: string | null): VfsResult<string[]> {
    const path = this.path(p);
    const node = this.get(path);
    if (!node) return fail(`ls: ${p ?? ""}: No such file or directory`);
    if (node.type === "file") return ok([baseName(path)]);
    const names = [...(node.children ?? [])];
    for (const root of this.mounts.mounts.keys()) {
      const name = baseName(root);
      if (parentOf(root) === path && !names.includes(name)) names.push(name);
    }
    return ok(names);
  }

  cd(p?: string | null): VfsResult<string> {
    const path = this.path(p);
    const node = this.get(path);
    if (!node) return fail(`cd: ${p ?? ""}: No such directory`);
    if (node.type !== "dir") return fail(`cd: ${p ?? ""}: Not a directory`);
    this.cwd = path;
    this.notify();
    return ok(path);
  }

  pwd(): VfsResult<string> {
    return ok(this.cwd);
  }

  cat(p?: string | null): VfsResult<string> {
    const path = this.path(p);
    const node = this.get(path);
    if (!node) return fail(`cat: ${p ?? ""}: No such file`);
    if (node.type === "dir") return fail(`cat: ${p ?? ""}: Is a directory`);
    if (this.mounts.owner(path)) return fail(MOUNTED_READ_TEXT);
    return ok((node as { content: string }).content);
  }

  find(p: string | null | undefined, pattern: string): VfsResult<string> {
    const path = this.path(p);
    if (!this.get(path)) return fail(`find: ${p ?? ""}: No such file or directory`);
    const matches = compileGlob(pattern);
    const seen = new Set<string>();
    const kept: string[] = [];
    const consider = (candidate: string) => {
      if (seen.has(candidate)) return;
      seen.add(candidate);
      if ((path === "/" || isAtOrBelow(candidate, path)) && matches(baseName(candidate))) kept.push(candidate);
    };
    for (const candidate of this.fs.keys()) consider(candidate);
    for (const mount of this.mounts.mounts.values()) for (const candidate of mount.nodes.keys()) consider(candidate);
    return ok(kept.join("\n"));
  }

  // ---- writing (local tree) ----

  mkdir(p?: string | null): VfsResult<string> {
    const path = this.path(p);
    const guarded = this.creationGuard(path);
    if (guarded) return guarded;
    if (this.fs.has(path)) return fail(`mkdir: ${p ?? ""}: File exists`);
    const parent = this.fs.get(parentOf(path));
    if (!parent) return fail(`mkdir: ${p ?? ""}: Parent directory doesn't exist`);
    if (parent.type !== "dir") return fail(`mkdir: ${p ?? ""}: Parent is not a directory`);
    const label = `mkdir: ${p ?? ""}`;
    const mark = this.journal.length;
    this.put(path, EMPTY_DIR, label);
    this.addChild(parentOf(path), baseName(path), label);
    return this.commit(label, mark);
  }

  write(p: string | null | undefined, text: string, options: WriteOptions = {}): VfsResult<string> {
    const path = this.path(p);
    const guarded = this.creationGuard(path);
    if (guarded) return guarded;
    const label = `write: ${p ?? ""}`;
    if (this.fs.get(path)?.type === "dir") return fail(`${label}: Is a directory`);
    const parentPath = parentOf(path);
    const mark = this.journal.length;
    if (!this.fs.has(parentPath) && options.createParents !== false) {
      let above = "/";
      for (const part of parentPath.split("/").filter(Boolean)) {
        const level = joinPath(above, part);
        if (this.fs.get(above)?.type !== "dir") {
          // Levels made on the way down are taken back: a failed write changes nothing.
          this.rollback(mark, false);
          return fail(`${label}: Parent is not a directory`);
        }
        if (!this.fs.has(level)) {
          this.put(level, EMPTY_DIR, label);
          this.addChild(above, part, label);
        }
        above = level;
      }
    }
    const parent = this.fs.get(parentPath);
    if (!parent) return fail(`${label}: Parent directory does not exist`);
    if (parent.type !== "dir") {
      this.rollback(mark, false);
      return fail(`${label}: Parent is not a directory`);
    }
    this.addChild(parentPath, baseName(path), label);
    this.put(path, { type: "file", content: text }, label);
    return this.commit(label, mark);
  }

  touch(p?: string | null): VfsResult<string> {
    const path = this.path(p);
    const guarded = this.mounts.syncGuard(path);
    if (guarded) return guarded;
    if (this.fs.has(path)) return ok("");
    return this.write(p, "");
  }

  rm(p?: string | null): VfsResult<string> {
    const path = this.path(p);
    const guarded = this.mounts.syncGuard(path);
    if (guarded) return guarded;
    const node = this.fs.get(path);
    if (!node) return fail(`rm: ${p ?? ""}: No such file or directory`);
    if (node.type === "dir" && node.children.length > 0) {
      return fail(`rm: ${p ?? ""}: Directory not empty (use rm -r for recursive)`);
    }
    // The root has no parent to drop it from; without it nothing else could be stored.
    if (path === "/") return fail(PROTECTED_DIR_TEXT);
    const label = `rm: ${p ?? ""}`;
    const mark = this.journal.length;
    this.put(path, undefined, label);
    this.dropChild(parentOf(path), baseName(path), label);
    return this.commit(label, mark);
  }

  rmrf(p?: string | null): VfsResult<string> {
    const path = this.path(p);
    const guarded = this.mounts.syncGuard(path);
    if (guarded) return guarded;
    if (PROTECTED_DIRS.has(path)) return fail(PROTECTED_DIR_TEXT);
    if (!this.fs.has(path)) return fail(`rm: ${p ?? ""}: No such file or directory`);
    const label = `rm: ${p ?? ""}`;
    const mark = this.journal.length;
    const below = path + "/";
    const doomed = [...this.fs.keys()].filter((key) => key.startsWith(below));
    for (const key of doomed) this.put(key, undefined, label);
    this.put(path, undefined, label);
    this.dropChild(parentOf(path), baseName(path), label);
    return this.commit(label, mark);
  }

  // ---- asynchronous entry points (every path, mounted or local) ----

  catAsync(p: string): Promise<VfsResult<string>> {
    return this.mounts.perform(p, "cat") as Promise<VfsResult<string>>;
  }
  writeAsync(p: string, text: string, options?: WriteOptions): Promise<VfsResult<string>> {
    return this.mounts.perform(p, "write", [text, options]) as Promise<VfsResult<string>>;
  }
  mkdirAsync(p: string): Promise<VfsResult<string>> {
    return this.mounts.perform(p, "mkdir") as Promise<VfsResult<string>>;
  }
  touchAsync(p: string): Promise<VfsResult<string>> {
    return this.mounts.perform(p, "touch") as Promise<VfsResult<string>>;
  }
  rmAsync(p: string): Promise<VfsResult<string>> {
    return this.mounts.perform(p, "rm") as Promise<VfsResult<string>>;
  }
  rmrfAsync(p: string): Promise<VfsResult<string>> {
    return this.mounts.perform(p, "rmrf") as Promise<VfsResult<string>>;
  }
  readBytes(p: string): Promise<VfsResult<Uint8Array>> {
    return this.mounts.perform(p, "readBytes") as Promise<VfsResult<Uint8Array>>;
  }
  writeBytes(p: string, bytes: Uint8Array): Promise<VfsResult<string>> {
    return this.mounts.perform(p, "writeBytes", [bytes]) as Promise<VfsResult<string>>;
  }

  // ---- saving ----

  /** Starts a batch of changes saved together (see `SaveBatch`). */
  beginBatch(): SaveBatch {
    return new SaveBatch(this);
  }

  /** Used by `SaveBatch.run`. */
  withBatch<T>(batch: SaveBatch, work: () => T): T {
    const outer = this.activeBatch;
    this.activeBatch = batch;
    try {
      return work();
    } finally {
      this.activeBatch = outer;
    }
  }

  /** Stores every pending change; when that fails, takes them all back. */
  flush(): void {
    if (this.journal.length === 0) return;
    if (!this.save()) {
      this.rollback(0, true);
      // The current directory may have been one of the changes taken back.
      if (!this.exists(this.cwd)) this.cwd = HOME_DIR;
      this.notify();
    }
  }

  /** Writes the whole tree. False (with the console warning) when storage refused it. */
  private save(): boolean {
    try {
      this.storage?.setItem(this.storageKey, this.serialize());
    } catch (err) {
      this.log.warn(SAVE_WARNING, err);
      return false;
    }
    this.journal = [];
    return true;
  }

  /** The tree as the JSON object text of path → node. Nodes are never changed in place, so
   * each one's text is worked out once and reused by later saves. */
  serialize(): string {
    const parts: string[] = [];
    for (const [path, node] of this.fs) {
      let json = this.nodeJson.get(node);
      if (json === undefined) {
        json = JSON.stringify(node);
        this.nodeJson.set(node, json);
      }
      parts.push(JSON.stringify(path) + ":" + json);
    }
    return "{" + parts.join(",") + "}";
  }

  /** Ends a change: saves it now, or leaves it to the running batch. A change that cannot be
   * stored is taken back and answered as an error, never as a success. */
  private commit(label: string, mark: number): VfsResult<string> {
    if (!this.activeBatch && !this.save()) {
      this.rollback(mark, true);
      this.notify();
      return fail(`${label}: ${STORAGE_FULL_SUFFIX}`);
    }
    this.notify();
    return ok("");
  }

  private put(path: string, node: VfsNode | undefined, label: string): void {
    this.journal.push({ path, before: this.fs.get(path), batch: this.activeBatch, label });
    if (node) this.fs.set(path, node);
    else this.fs.delete(path);
  }

  private addChild(dirPath: string, name: string, label: string): void {
    const dir = this.fs.get(dirPath) as VfsDirNode;
    if (dir.children.includes(name)) return;
    this.put(dirPath, { type: "dir", children: [...dir.children, name] }, label);
  }

  private dropChild(dirPath: string, name: string, label: string): void {
    const dir = this.fs.get(dirPath);
    if (dir?.type !== "dir") return;
    this.put(dirPath, { type: "dir", children: dir.children.filter((n) => n !== name) }, label);
  }

  /** Undoes the changes after journal position `mark`, newest first. `unsaved` tells the
   * batches that made them that their changes are lost (a refused save, not a failed check). */
  private rollback(mark: number, unsaved: boolean): void {
    for (let i = this.journal.length - 1; i >= mark; i--) {
      const entry = this.journal[i];
      if (entry.before) this.fs.set(entry.path, entry.before);
      else this.fs.delete(entry.path);
      if (unsaved) entry.batch?.markLost(entry.label);
    }
    this.journal.length = mark;
  }

  /** The mount guard, plus the well-known mount roots, which the local tree never holds. */
  private creationGuard(path: string): VfsResult<string> | undefined {
    const guarded = this.mounts.syncGuard(path);
    if (guarded) return guarded;
    const root = WELL_KNOWN_MOUNT_ROOTS.find((candidate) => isAtOrBelow(path, candidate));
    if (root !== undefined) return fail(notMountedYet(root));
    return undefined;
  }
}

function pageStorage(): KeyValueStorage | null {
  // Reaching localStorage can itself throw (storage disabled); each use is guarded instead.
  if (typeof window === "undefined") return null;
  return {
    getItem: (key) => window.localStorage.getItem(key),
    setItem: (key, value) => window.localStorage.setItem(key, value),
  };
}

/** The page's one file system, shared by import. */
export const vfs = new VirtualFileSystem({
  storage: pageStorage(),
  pagehideTarget: typeof window === "undefined" ? undefined : window,
});
