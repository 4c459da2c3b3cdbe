import { messageOf } from "../foundation/errors";
// Outside stores attached to the page's file system under fixed roots. Each mount keeps a
// manifest of its nodes, listed once when mounted, so listings, existence tests and name
// searches never ask the store; reads and writes go to the store. Every wait is followed by
// a look at `generation`: a reset meanwhile means the mounts were replaced, and the waiting
// step must not touch the new ones.

import { HOME_DIR, MOUNT_GUARD_TEXT, READ_ONLY_REFUSED, SESSION_CHANGED } from "./constants";
import { baseName, isAtOrBelow, isImageName, normalize, parentOf } from "./paths";
import type { LocalTree, Mount, MountedNode, ProviderEntry, VfsOperation, VfsResult, WorkspaceProvider } from "./types";

export const MOUNT_OVERLAPS = "Mount overlaps an existing path";
export const MOUNT_PARENT_MISSING = "Mount parent must exist";
export const INVALID_ENTRY = "Invalid provider entry";
export const INVALID_MANIFEST = "Invalid or oversized manifest";
export const MOUNT_EXISTS = "Mount already exists";
export const LOCAL_BYTES_REFUSED = "Binary upload requires a cloud mount";
export const ROOT_OR_ANCESTOR_REFUSED = "Cannot modify a mount root or its ancestor";
export const NOT_A_FILE = "File does not exist or is a directory";
export const BINARY_READ_REFUSED = "Binary file; use byte download";
export const BINARY_WRITE_REFUSED = "Binary file; use byte upload";
export const ENTRY_EXISTS = "Entry already exists or is a directory";
export const PARENT_MISSING = "Parent directory does not exist";
export const ENTRY_MISSING = "Entry does not exist";
export const DIR_NOT_EMPTY = "Directory is not empty";
export const UNSUPPORTED_OPERATION = "Unsupported mounted operation";
export const STATE_SAVING = "Saving\u2026";
export const STATE_SAVED = "Saved";

/** A manifest holds at most this many nodes, its root included. */
export const MANIFEST_LIMIT = 10_000;

const WRITING: ReadonlySet<string> = new Set(["write", "writeBytes", "mkdir", "rm", "rmrf", "touch"]);
const CONTROL_CHAR = /[\u0000-\u001f]/;

/** A failure of a mounted operation, carrying its text. */
class MountError extends Error {}

const refuse = (text: string): never => {
  throw new MountError(text);
};

export class MountTable {
  /** Mount root → mount, in the order they were added. */
  readonly mounts = new Map<string, Mount>();
  private gen = 0;

  constructor(readonly local: LocalTree) {}

  /** Raised by every reset; never goes down. */
  get generation(): number {
    return this.gen;
  }

  path(p?: string | null): string {
    return this.local.path(p);
  }

  /** The mount whose root is the path or lies above it; the longest root wins. */
  owner(p?: string | null): Mount | undefined {
    const path = this.path(p);
    let best: Mount | undefined;
    for (const mount of this.mounts.values()) {
      if (isAtOrBelow(path, mount.root) && (!best || mount.root.length > best.root.length)) best = mount;
    }
    return best;
  }

  relative(mount: Mount, p?: string | null): string {
    const path = this.path(p);
    return path === mount.root ? "" : path.slice(mount.root.length + 1);
  }

  /** True for a mount root and for every ancestor of one, except "/". */
  protected(p?: string | null): boolean {
    const path = this.path(p);
    if (path === "/") return false;
    for (const root of this.mounts.keys()) if (isAtOrBelow(root, path)) return true;
    return false;
  }

  syncGuard(p?: string | null): VfsResult<string> | undefined {
    const path = this.path(p);
    if (this.owner(path) || this.protected(path)) return { error: MOUNT_GUARD_TEXT };
    return undefined;
  }

  /** The manifest node (or null) for a mounted path; undefined elsewhere, so the local tree answers. */
  get(p?: string | null): MountedNode | null | undefined {
    const path = this.path(p);
    const mount = this.owner(path);
    if (!mount) return undefined;
    return mount.nodes.get(path) ?? null;
  }

  /** Lists the provider and adds the mount, or with `replace` gives the mount already at the
   * root a fresh manifest. Throws on failure, leaving the table as it was. */
  async mount(root: string, provider: WorkspaceProvider, replace = false): Promise<void> {
    root = normalize(root);
    const existing = this.mounts.get(root);
    if (!replace) {
      if (this.local.get(root) !== null || this.owner(root) || this.protected(root)) throw new Error(MOUNT_OVERLAPS);
    } else if (!existing || existing.provider !== provider) {
      throw new Error(SESSION_CHANGED);
    }
    if (this.local.get(parentOf(root))?.type !== "dir") throw new Error(MOUNT_PARENT_MISSING);

    const gen = this.gen;
    const nodes = await this.listAll(root, provider, gen);
    if (this.gen !== gen) throw new Error(SESSION_CHANGED);

    if (replace) {
      const now = this.mounts.get(root);
      if (now !== existing || !now) throw new Error(SESSION_CHANGED);
      now.nodes = nodes;
    } else {
      if (this.mounts.has(root)) throw new Error(MOUNT_EXISTS);
      this.mounts.set(root, { root, provider, nodes });
    }
    this.local.notify();
  }

  /** Breadth-first listing of the whole store, one `list` per directory. */
  private async listAll(root: string, provider: WorkspaceProvider, gen: number): Promise<Map<string, MountedNode>> {
    const nodes = new Map<string, MountedNode>([[root, { type: "dir", children: [] }]]);
    const queue: string[] = [""];
    for (let head = 0; head < queue.length; head++) {
      const listed = queue[head];
      const entries: unknown = await provider.list(listed);
      if (this.gen !== gen) throw new Error(SESSION_CHANGED);
      if (!Array.isArray(entries)) throw new Error(INVALID_MANIFEST);
      const dirPath = listed === "" ? root : root + "/" + listed;
      const prefix = listed === "" ? "" : listed + "/";
      const names: string[] = [];
      const seen = new Set<string>();
      for (const item of entries as unknown[]) {
        if (typeof item !== "object" || item === null || typeof (item as ProviderEntry).path !== "string") {
          throw new Error(INVALID_ENTRY);
        }
        const entry = item as ProviderEntry;
        const inside = entry.path.startsWith(prefix);
        const name = inside ? entry.path.slice(prefix.length) : baseName("/" + entry.path);
        // A name listed twice would be listed (and, for a directory, walked) twice.
        if (!validName(name) || seen.has(name)) throw new Error(INVALID_ENTRY);
        seen.add(name);
        if (!inside || (entry.type !== "dir" && entry.type !== "file") || nodes.size >= MANIFEST_LIMIT) {
          throw new Error(INVALID_MANIFEST);
        }
        const node: MountedNode = {
          ...entry,
          binary: typeof entry.mime === "string" && entry.mime.startsWith("image/"),
        };
        if (entry.type === "dir") {
          node.children = [];
          queue.push(prefix + name);
        } else {
          delete node.children;
        }
        nodes.set(dirPath + "/" + name, node);
        names.push(name);
      }
      (nodes.get(dirPath) as MountedNode).children = names;
    }
    return nodes;
  }

  /** Lists again the mount whose root is exactly this path; nothing for any other path. */
  async refresh(p: string): Promise<void> {
    const root = this.path(p);
    const mount = this.mounts.get(root);
    if (mount) await this.mount(root, mount.provider, true);
  }

  /** Drops every mount. Work still waiting on a dropped mount fails when it wakes. */
  reset(): void {
    this.gen++;
    for (const mount of this.mounts.values()) {
      try {
        mount.provider.dispose?.();
      } catch {
        // A provider that fails to let go must not keep the table from resetting.
      }
    }
    this.mounts.clear();
    if (!this.local.exists(this.local.cwd)) this.local.cwd = HOME_DIR;
    this.local.notify();
  }

  /** The mount summary for the model, one line per mount. */
  capabilities(): string {
    return [...this.mounts.values()]
      .map((mount) => {
        const provider = mount.provider;
        const kind = provider.readOnly
          ? "read only"
          : provider.nativeDisk
            ? "local disk workspace"
            : "live website; each acknowledged save is public";
        const at = provider.publicUrl ? " at " + provider.publicUrl : "";
        return (
          `${mount.root}: ${kind}${at}. Limits: ${JSON.stringify(provider.limits ?? {})}.` +
          " Image files require byte IO. Files outside this mount remain on this device."
        );
      })
      .join("\n");
  }

  /** Runs one file operation on any path. Never throws. For a local path the local operation
   * runs before the first wait, so it belongs to whatever the caller is running (a batch). */
  async perform(p: string, operation: VfsOperation | string, args: readonly unknown[] = []): Promise<VfsResult> {
    try {
      const path = this.path(p);
      const mount = this.owner(path);
      if (!mount) return this.performLocal(p, path, operation, args);
      return await this.performMounted(mount, path, operation, args);
    } catch (err) {
      return { error: messageOf(err) };
    }
  }

  private performLocal(p: string, path: string, operation: string, args: readonly unknown[]): VfsResult {
    const local = this.local;
    if (operation === "writeBytes") return { error: LOCAL_BYTES_REFUSED };
    if (operation === "readBytes") {
      const read = local.cat(p);
      return read.error !== undefined ? read : { result: new TextEncoder().encode(read.result) };
    }
    if (WRITING.has(operation) && this.protected(path)) return { error: ROOT_OR_ANCESTOR_REFUSED };
    switch (operation) {
      case "cat":
        return local.cat(p);
      case "write":
        return local.write(p, args[0] as string, (args[1] as { createParents?: boolean } | undefined) ?? {});
      case "mkdir":
        return local.mkdir(p);
      case "touch":
        return local.touch(p);
      case "rm":
        return local.rm(p);
      case "rmrf":
        return local.rmrf(p);
      default:
        return { error: UNSUPPORTED_OPERATION };
    }
  }

  private async performMounted(
    mount: Mount,
    path: string,
    operation: string,
    args: readonly unknown[],
  ): Promise<VfsResult> {
    const gen = this.gen;
    const writing = WRITING.has(operation);
    const provider = mount.provider;
    const rel = this.relative(mount, path);
    const stillCurrent = () => {
      if (this.gen !== gen) refuse(SESSION_CHANGED);
    };
    try {
      if (writing && (provider.readOnly || rel === "")) refuse(READ_ONLY_REFUSED);
      const node = mount.nodes.get(path);
      if (writing) {
        mount.state = STATE_SAVING;
        this.local.notify();
      }

      if (operation === "cat" || operation === "readBytes") {
        if (!node || node.type !== "file") refuse(NOT_A_FILE);
        if (operation === "cat" && node?.binary) refuse(BINARY_READ_REFUSED);
        const bytes = await provider.readBytes(rel);
        stillCurrent();
        if (operation === "readBytes") return { result: bytes };
        // Keep a leading byte-order mark: the text is the file's exact content.
        return { result: new TextDecoder("utf-8", { fatal: true, ignoreBOM: true }).decode(bytes) };
      }

      if (operation === "write" && isImageName(path)) refuse(BINARY_WRITE_REFUSED);

      if (operation === "touch" && node) {
        mount.state = STATE_SAVED;
        this.local.notify();
        return { result: "" };
      }

      const parentPath = parentOf(path);
      const name = baseName(path);
      if (operation === "write" || operation === "writeBytes" || operation === "touch" || operation === "mkdir") {
        if (node && (node.type === "dir" || operation === "mkdir")) refuse(ENTRY_EXISTS);
        if (mount.nodes.get(parentPath)?.type !== "dir") refuse(PARENT_MISSING);
        let written: MountedNode;
        if (operation === "mkdir") {
          await provider.mkdir(rel);
          written = { type: "dir", children: [] };
        } else {
          const bytes =
            operation === "writeBytes"
              ? (args[0] as Uint8Array)
              : operation === "write"
                ? new TextEncoder().encode(args[0] as string)
                : new Uint8Array(0);
          const size = bytes.length;
          await provider.writeBytes(rel, bytes);
          written = { type: "file", size, binary: isImageName(path) };
        }
        stillCurrent();
        // A refresh may have replaced the manifest meanwhile; update the one there is now.
        const parent = mount.nodes.get(parentPath);
        if (parent?.type === "dir") {
          mount.nodes.set(path, written);
          parent.children ??= [];
          if (!parent.children.includes(name)) parent.children.push(name);
        }
      } else if (operation === "rm" || operation === "rmrf") {
        if (!node) refuse(ENTRY_MISSING);
        if (operation === "rm" && node?.type === "dir" && (node.children?.length ?? 0) > 0) refuse(DIR_NOT_EMPTY);
        await provider.remove(rel, operation === "rmrf");
        stillCurrent();
        const below = path + "/";
        for (const key of [...mount.nodes.keys()]) if (key === path || key.startsWith(below)) mount.nodes.delete(key);
        const parent = mount.nodes.get(parentPath);
        if (parent?.children) parent.children = parent.children.filter((n) => n !== name);
      } else {
        refuse(UNSUPPORTED_OPERATION);
      }

      mount.state = STATE_SAVED;
      this.local.notify();
      const url = publicUrlOf(provider, rel);
      return url === undefined ? { result: "" } : { result: "", publicUrl: url };
    } catch (err) {
      const message = messageOf(err);
      if (writing && this.gen === gen) {
        mount.state = message;
        this.local.notify();
      }
      return { error: message };
    }
  }
}

function validName(name: string): boolean {
  return (
    name !== "" &&
    name !== "." &&
    name !== ".." &&
    !name.includes("/") &&
    !name.includes("\\") &&
    !CONTROL_CHAR.test(name)
  );
}

function publicUrlOf(provider: WorkspaceProvider, rel: string): string | undefined {
  if (!provider.publicUrl) return undefined;
  try {
    return provider.publicUrl + "/" + rel.split("/").map(encodeURIComponent).join("/");
  } catch {
    // A name that cannot be percent-encoded (a lone surrogate) has no address; the write itself succeeded.
    return undefined;
  }
}
