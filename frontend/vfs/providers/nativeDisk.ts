// The user's workspace folder on disk, served through the host's `workspace_io` command. The
// host confines every path to the folder and answers with its own texts; this side turns its
// answers into what a mount needs, checks them on the way in, and keeps what the page's tree
// cannot show (names it cannot hold, folders that vanish or refuse listing while the mount is
// listed) from taking the whole mount down.

import { messageOf } from "../../foundation/errors";
import { callNative, type WorkspaceInfo, type WorkspaceIoArgs } from "../../foundation/nativeCommands";
import { SESSION_CHANGED } from "../constants";
import { INVALID_ENTRY, INVALID_MANIFEST } from "../MountTable";
import type { ProviderEntry, WorkspaceProvider } from "../types";
import { isByteCount, isTreeName, mimeFor } from "./validate";
import { HOST_FILE_LIMIT } from "../../foundation/limits";

/** How the provider reaches the host: the page's own command call unless a test brings one. */
export interface WorkspaceHost {
  workspaceIo(args: WorkspaceIoArgs): Promise<unknown>;
  reveal(): Promise<unknown>;
}

const pageHost: WorkspaceHost = {
  workspaceIo: (args) => callNative("workspace_io", args),
  reveal: () => callNative("reveal_workspace"),
};

export type { WorkspaceInfo };
/** The host's own cap on one read or write. */
export const WORKSPACE_FILE_LIMIT = HOST_FILE_LIMIT;
export const FILE_TOO_LARGE = "File exceeds 4 MB";
export const INVALID_INFO = "Invalid workspace information";
export const INVALID_CONTENTS = "Invalid file contents from the workspace";

const TAG = "[VFS]";
// The host's description of an operating-system error ends like this.
const OS_ERROR = /\(os error \d+\)$/;
const NOT_FOUND = /\(os error 2\)$/;
const SYMLINK_TEXT = "Symbolic links are not editable through the workspace";
/** Folder listings fetched ahead of the walk at one time. */
const LIST_AHEAD = 8;

export interface NativeDiskOptions {
  host?: WorkspaceHost;
  log?: Pick<Console, "warn">;
}

export class NativeDiskProvider implements WorkspaceProvider {
  readonly nativeDisk = true;
  readonly readOnly = false;
  /** What "info" answered; the explorer and the message view read it. */
  details?: WorkspaceInfo;
  /** Folders (relative paths) left empty because the host could not list them, with its text. */
  readonly unlisted = new Map<string, string>();

  private readonly host: WorkspaceHost;
  private readonly log: Pick<Console, "warn">;
  private disposed = false;

  constructor(options: NativeDiskOptions = {}) {
    this.host = options.host ?? pageHost;
    this.log = options.log ?? console;
  }

  async info(): Promise<WorkspaceInfo> {
    const answer = await this.io({ operation: "info" });
    const { path, fileManager } = (answer ?? {}) as Record<string, unknown>;
    if (typeof path !== "string" || !path.startsWith("/") || typeof fileManager !== "string") {
      throw new Error(INVALID_INFO);
    }
    this.details = { path, fileManager };
    return this.details;
  }

  async list(path: string): Promise<ProviderEntry[]> {
    // A mount lists the root first; listings fetched ahead for an earlier walk are dropped.
    if (path === "") this.dropAhead();
    const ahead = this.ahead.get(path);
    this.ahead.delete(path);
    const seenInParent = this.walked.delete(path);
    let answer: unknown;
    try {
      answer = await (ahead ?? this.listOnce(path));
    } catch (err) {
      // A folder that its parent's listing showed but that cannot be listed now (removed or
      // replaced since, or closed to us) stays in the tree empty, and the rest of the mount
      // lists. Any other folder that cannot be listed is refused as it is.
      const message = messageOf(err);
      if (!seenInParent || !(OS_ERROR.test(message) || message === SYMLINK_TEXT)) throw err;
      this.unlisted.set(path, message);
      this.log.warn(`${TAG} Workspace folder ${JSON.stringify(path)} could not be listed: ${message}`);
      return [];
    }
    this.unlisted.delete(path);
    const entries = this.entriesOf(path, answer);
    for (const entry of entries) {
      if (entry.type !== "dir") continue;
      this.walked.add(entry.path);
      this.queueAhead(entry.path);
    }
    return entries;
  }

  // The mount walks the folders one listing at a time, and each listing is a round trip to
  // the host; the folders it will ask for next are listed meanwhile, a few at a time. Each
  // listing fetched ahead is used once, by the walk that asked for it right after.
  private readonly ahead = new Map<string, Promise<unknown>>();
  /** Folders the current walk has seen in their parent's listing and not yet listed. */
  private readonly walked = new Set<string>();
  private readonly aheadQueue: string[] = [];
  private aheadRunning = 0;

  private queueAhead(path: string): void {
    this.aheadQueue.push(path);
    this.pumpAhead();
  }

  private pumpAhead(): void {
    while (this.aheadRunning < LIST_AHEAD && this.aheadQueue.length > 0) {
      const path = this.aheadQueue.shift() as string;
      if (this.ahead.has(path)) continue;
      this.aheadRunning++;
      const listing = this.listOnce(path);
      this.ahead.set(path, listing);
      listing
        .catch(() => {
          // Seen by the walk when it takes this listing.
        })
        .finally(() => {
          this.aheadRunning--;
          this.pumpAhead();
        });
    }
  }

  private dropAhead(): void {
    this.ahead.clear();
    this.walked.clear();
    this.aheadQueue.length = 0;
  }

  // An entry removed while the host walks the folder fails the whole listing; a second
  // listing sees the folder as it is now.
  private async listOnce(path: string): Promise<unknown> {
    try {
      return await this.io({ operation: "list", path });
    } catch (err) {
      if (!NOT_FOUND.test(messageOf(err))) throw err;
      return await this.io({ operation: "list", path });
    }
  }

  private entriesOf(path: string, answer: unknown): ProviderEntry[] {
    if (!Array.isArray(answer)) throw new Error(INVALID_MANIFEST);
    const entries: ProviderEntry[] = [];
    const seen = new Set<string>();
    for (const item of answer as unknown[]) {
      if (typeof item !== "object" || item === null) throw new Error(INVALID_ENTRY);
      const { name, size, type } = item as Record<string, unknown>;
      if (typeof name !== "string" || !isByteCount(size)) throw new Error(INVALID_ENTRY);
      if (type !== "dir" && type !== "file") throw new Error(INVALID_MANIFEST);
      // A name with a line feed or a backslash is a fine name on disk, and two names that are
      // not UTF-8 may read alike once the host has replaced their bad bytes. The tree can
      // hold neither, so they are left out rather than refusing the whole folder.
      if (!isTreeName(name) || seen.has(name)) {
        this.log.warn(
          `${TAG} Workspace entry left out of ${JSON.stringify(path)}: ${JSON.stringify(name)}: ${INVALID_ENTRY}`,
        );
        continue;
      }
      seen.add(name);
      entries.push({ name, size, type, path: path === "" ? name : path + "/" + name, mime: mimeFor(name) });
    }
    return entries;
  }

  async readBytes(path: string): Promise<Uint8Array> {
    return bytesOf(await this.io({ operation: "read", path }));
  }

  async writeBytes(path: string, bytes: Uint8Array): Promise<void> {
    // The host reads contents as an array of byte numbers; a plain loop fills it fastest.
    const numbers = new Array<number>(bytes.length);
    for (let i = 0; i < bytes.length; i++) numbers[i] = bytes[i];
    await this.io({ operation: "write", path, bytes: numbers });
  }

  async mkdir(path: string): Promise<void> {
    await this.io({ operation: "mkdir", path });
  }

  async remove(path: string, recursive: boolean): Promise<void> {
    await this.io({ operation: "remove", path, recursive });
  }

  async reveal(): Promise<void> {
    await this.call(() => this.host.reveal());
  }

  /** Once dropped, nothing more goes to the host, and answers still on their way are refused,
   * so that nothing of this mount can land in the one that replaced it. */
  dispose(): void {
    this.disposed = true;
    this.dropAhead();
  }

  private io(args: WorkspaceIoArgs): Promise<unknown> {
    return this.call(() => this.host.workspaceIo(args));
  }

  private async call(send: () => Promise<unknown>): Promise<unknown> {
    if (this.disposed) throw new Error(SESSION_CHANGED);
    let answer: unknown;
    try {
      answer = await send();
    } catch (err) {
      // The host refuses with a bare text; the mount table shows it as the message.
      throw err instanceof Error ? err : new Error(messageOf(err));
    }
    if (this.disposed) throw new Error(SESSION_CHANGED);
    return answer;
  }
}

/** The host's byte array as bytes; anything but numbers 0 to 255 is refused. */
function bytesOf(value: unknown): Uint8Array {
  if (!Array.isArray(value)) throw new Error(INVALID_CONTENTS);
  const count = value.length;
  if (count > WORKSPACE_FILE_LIMIT) throw new Error(FILE_TOO_LARGE);
  const bytes = new Uint8Array(count);
  for (let i = 0; i < count; i++) {
    const v: unknown = value[i];
    // Strictly equal only for the numbers 0 to 255: a text, a fraction or a hole never is.
    if (((v as number) & 255) !== v) throw new Error(INVALID_CONTENTS);
    bytes[i] = v as number;
  }
  return bytes;
}
