// A store held in memory, for tests of everything that works on mounts. It behaves like a
// well-mannered disk (listings in insertion order, image names marked by their media type)
// and lets a test slow it down, hold its calls, fail them, answer hostile listings, or reset
// the mount table in the middle of a call. Only tests import this module.

import { isImageName } from "../paths";
import type { ProviderEntry, WorkspaceProvider } from "../types";

export type ProviderOp = "list" | "readBytes" | "writeBytes" | "mkdir" | "remove";

export interface ProviderCall {
  op: ProviderOp;
  path: string;
  bytes?: Uint8Array;
  recursive?: boolean;
}

type StoredNode = { type: "dir" } | { type: "file"; bytes: Uint8Array };

export interface MemoryProviderOptions {
  /** Relative path → text or bytes; null makes a directory. Parent directories are implied. */
  files?: Record<string, string | Uint8Array | null>;
  readOnly?: boolean;
  nativeDisk?: boolean;
  publicUrl?: string;
  limits?: Record<string, unknown>;
  /** Every call waits this long (setTimeout, so fake timers drive it). */
  latencyMs?: number;
}

export class MemoryProvider implements WorkspaceProvider {
  readonly store = new Map<string, StoredNode>([["", { type: "dir" }]]);
  readonly calls: ProviderCall[] = [];
  readOnly: boolean;
  nativeDisk: boolean;
  publicUrl?: string;
  limits?: Record<string, unknown>;
  latencyMs: number;
  disposeCount = 0;
  /** Runs inside every call after the store has changed and before the call answers. A throw
   * fails the call (after the change, like a store that wrote but could not confirm). */
  onCall?: (call: ProviderCall) => void | Promise<void>;
  /** Answers `list` instead of the store: hostile or malformed listings. */
  listing?: (path: string) => unknown;

  private readonly failures: { op: ProviderOp | "any"; error: unknown }[] = [];
  private gate: Promise<void> | null = null;
  private openGate: (() => void) | null = null;

  constructor(options: MemoryProviderOptions = {}) {
    this.readOnly = options.readOnly ?? false;
    this.nativeDisk = options.nativeDisk ?? false;
    this.publicUrl = options.publicUrl;
    this.limits = options.limits;
    this.latencyMs = options.latencyMs ?? 0;
    for (const [path, content] of Object.entries(options.files ?? {})) {
      if (content === null) this.addDir(path);
      else this.putFile(path, content);
    }
  }

  // ---- set-up and inspection ----

  addDir(path: string): void {
    const parts = path.split("/").filter(Boolean);
    for (let i = 1; i <= parts.length; i++) {
      const dir = parts.slice(0, i).join("/");
      if (!this.store.has(dir)) this.store.set(dir, { type: "dir" });
    }
  }

  putFile(path: string, content: string | Uint8Array): void {
    const cut = path.lastIndexOf("/");
    if (cut > 0) this.addDir(path.slice(0, cut));
    const bytes = typeof content === "string" ? new TextEncoder().encode(content) : content;
    this.store.set(path, { type: "file", bytes });
  }

  text(path: string): string | undefined {
    const node = this.store.get(path);
    return node?.type === "file" ? new TextDecoder().decode(node.bytes) : undefined;
  }

  /** The next call of `op` (or of any kind) fails with `error` and changes nothing. */
  failNext(op: ProviderOp | "any", error: unknown): this {
    this.failures.push({ op, error });
    return this;
  }

  /** Resets `table` during the next call of `op` (or of any kind), after the store changed. */
  resetDuring(table: { reset(): void }, op: ProviderOp | "any" = "any"): this {
    const previous = this.onCall;
    this.onCall = (call) => {
      if (op !== "any" && call.op !== op) return previous?.(call);
      this.onCall = previous;
      table.reset();
    };
    return this;
  }

  /** Holds every call from now on until `resume`. */
  pause(): void {
    if (this.gate) return;
    this.gate = new Promise((resolve) => (this.openGate = resolve));
  }

  resume(): void {
    this.openGate?.();
    this.gate = null;
    this.openGate = null;
  }

  calledWith(op: ProviderOp): ProviderCall[] {
    return this.calls.filter((call) => call.op === op);
  }

  // ---- the provider ----

  async list(path: string): Promise<ProviderEntry[]> {
    return this.call({ op: "list", path }, () => {
      if (this.listing) return this.listing(path) as ProviderEntry[];
      const dir = this.store.get(path);
      if (dir?.type !== "dir") throw new Error(`No such directory: ${path}`);
      const prefix = path === "" ? "" : path + "/";
      const entries: ProviderEntry[] = [];
      for (const [key, node] of this.store) {
        if (key === "" || !key.startsWith(prefix) || key.slice(prefix.length).includes("/")) continue;
        const name = key.slice(prefix.length);
        const entry: ProviderEntry = { path: key, type: node.type, name };
        if (node.type === "file") {
          entry.size = node.bytes.length;
          entry.mime = isImageName(name) ? "image/" + name.slice(name.lastIndexOf(".") + 1) : "text/plain";
        }
        entries.push(entry);
      }
      return entries;
    });
  }

  async readBytes(path: string): Promise<Uint8Array> {
    return this.call({ op: "readBytes", path }, () => {
      const node = this.store.get(path);
      if (node?.type !== "file") throw new Error(`No such file: ${path}`);
      return node.bytes.slice();
    });
  }

  async writeBytes(path: string, bytes: Uint8Array): Promise<void> {
    return this.call({ op: "writeBytes", path, bytes }, () => {
      this.putFile(path, bytes.slice());
    });
  }

  async mkdir(path: string): Promise<void> {
    return this.call({ op: "mkdir", path }, () => {
      if (this.store.has(path)) throw new Error(`Already exists: ${path}`);
      this.store.set(path, { type: "dir" });
    });
  }

  async remove(path: string, recursive: boolean): Promise<void> {
    return this.call({ op: "remove", path, recursive }, () => {
      if (!this.store.has(path)) throw new Error(`No such entry: ${path}`);
      const below = path + "/";
      const inside = [...this.store.keys()].filter((key) => key.startsWith(below));
      if (inside.length > 0 && !recursive) throw new Error(`Not empty: ${path}`);
      for (const key of inside) this.store.delete(key);
      this.store.delete(path);
    });
  }

  dispose(): void {
    this.disposeCount++;
  }

  private async call<T>(call: ProviderCall, effect: () => T): Promise<T> {
    this.calls.push(call);
    if (this.latencyMs > 0) await new Promise((resolve) => setTimeout(resolve, this.latencyMs));
    while (this.gate) await this.gate;
    const failure = this.failures.findIndex((f) => f.op === "any" || f.op === call.op);
    if (failure >= 0) throw this.failures.splice(failure, 1)[0].error;
    const answer = effect();
    await this.onCall?.(call);
    return answer;
  }
}
