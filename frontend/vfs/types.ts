// Shared shapes of the page's file system: the local tree, the mounts and the answers of
// every file operation. Everything above this folder talks to files through these types.

/** A node of the local tree. Nodes are never changed in place: a change stores a new node,
 * which is what lets a failed save put the previous nodes back. */
export type VfsNode = VfsDirNode | VfsFileNode;

export interface VfsDirNode {
  readonly type: "dir";
  /** Names (not paths) of the direct children, in the order they were added. */
  readonly children: readonly string[];
}

export interface VfsFileNode {
  readonly type: "file";
  readonly content: string;
}

export type VfsValue = string | string[] | Uint8Array;

export interface VfsOk<T extends VfsValue = VfsValue> {
  result: T;
  error?: undefined;
  /** Set by a successful write on a mount whose store publishes its files. */
  publicUrl?: string;
}

export interface VfsErr {
  error: string;
  result?: undefined;
  publicUrl?: undefined;
}

/** The outcome of every file operation: a value or an error text, never both, never a throw. */
export type VfsResult<T extends VfsValue = VfsValue> = VfsOk<T> | VfsErr;

export interface WriteOptions {
  /** Create missing parent directories (local tree only; default true). */
  createParents?: boolean;
}

/** One entry of a provider's directory listing. */
export interface ProviderEntry {
  /** Path relative to the mount root, without a leading "/" (for example docs/a.txt). */
  path: string;
  type: "dir" | "file";
  /** A media type beginning "image/" marks a binary file. */
  mime?: string;
  name?: string;
  size?: number;
  [field: string]: unknown;
}

/** One node of a mount's manifest. */
export interface MountedNode {
  type: "dir" | "file";
  /** Directories: names of the entries listed in it, in the provider's order. */
  children?: string[];
  binary?: boolean;
  size?: number;
  mime?: string;
  path?: string;
  name?: string;
  [field: string]: unknown;
}

/** What a mount needs of its store. Paths are relative to the mount root without a leading
 * "/"; the empty text is the root. A failure is a rejected promise; its message (or the
 * rejected text itself) becomes the operation's error. */
export interface WorkspaceProvider {
  list(path: string): Promise<ProviderEntry[]>;
  readBytes(path: string): Promise<Uint8Array>;
  writeBytes(path: string, bytes: Uint8Array): Promise<void>;
  mkdir(path: string): Promise<void>;
  remove(path: string, recursive: boolean): Promise<void>;
  readonly readOnly: boolean;
  readonly nativeDisk: boolean;
  publicUrl?: string;
  limits?: Record<string, unknown>;
  details?: unknown;
  info?(): Promise<unknown>;
  reveal?(): Promise<void>;
  watch?(root: string): void;
  /** Called when the mount is dropped; must not throw. */
  dispose?(): void;
}

/** "Saving…" while a write runs, "Saved" after one succeeded, else the last failure's text. */
export type MountState = string;

export interface Mount {
  readonly root: string;
  readonly provider: WorkspaceProvider;
  /** The manifest: absolute path → node; always holds the root, a directory. */
  nodes: Map<string, MountedNode>;
  state?: MountState;
}

/** The operations `perform` knows. */
export type VfsOperation = "cat" | "readBytes" | "write" | "writeBytes" | "touch" | "mkdir" | "rm" | "rmrf";

/** The parts of local storage the file system uses. */
export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

/** A node of either kind, as `get` answers it. */
export type AnyNode = VfsNode | MountedNode;

/**
 * What the mount table needs of the local tree it sits beside: paths, lookups, the
 * synchronous operations it hands unmounted paths to, and change notification.
 */
export interface LocalTree {
  cwd: string;
  path(p?: string | null): string;
  get(p?: string | null): AnyNode | null;
  exists(p?: string | null): boolean;
  notify(): void;
  cat(p?: string | null): VfsResult<string>;
  mkdir(p?: string | null): VfsResult<string>;
  write(p: string | null | undefined, text: string, options?: WriteOptions): VfsResult<string>;
  touch(p?: string | null): VfsResult<string>;
  rm(p?: string | null): VfsResult<string>;
  rmrf(p?: string | null): VfsResult<string>;
}
