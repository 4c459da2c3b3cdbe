// The page-wide store of open-file buffers. A buffer keeps the user's draft beside the text
// last read from or written to the file, and a save first reads the file again, so an edit
// made meanwhile by the shell, the agent or another tab is never overwritten.
//
// A buffer belongs to the mount session it was opened in: once the mount that owned its path
// is gone (or another appeared over it) the buffer goes too. A draft with unsaved edits is not
// thrown away with it, though: it is kept detached, by path, until the user restores or
// discards it, so a sign-out or a session expiry never loses typing silently.

import { useSyncExternalStore } from "react";
import type { Mount } from "../vfs/types";
import { vfs as pageVfs, type VirtualFileSystem } from "../vfs/VirtualFileSystem";

export const READ_ONLY_TEXT = "This file is read-only.";
export const SAVED_FILE_CHANGED_TEXT =
  "The saved file changed. Reload it before saving, so another edit is not overwritten.";

/** The scope of a buffer whose path no mount owns. */
export const LOCAL_SCOPE: unique symbol = Symbol("local tree");
export type DocumentScope = Mount | typeof LOCAL_SCOPE;

export interface DocumentBuffer {
  readonly path: string;
  readonly scope: DocumentScope;
  text: string;
  savedText: string;
  dirty: boolean;
  loaded: boolean;
  loading: boolean;
  saving: boolean;
  error: string;
}

/** Unsaved edits of a buffer whose mount session ended. */
export interface DetachedDraft {
  readonly path: string;
  /** The draft. */
  readonly text: string;
  /** What the file held when the draft was last based on it. */
  readonly savedText: string;
}

type Listener = () => void;

export class DocumentStore {
  private readonly buffers = new Map<string, DocumentBuffer>();
  private readonly detachedDrafts = new Map<string, DetachedDraft>();
  private readonly listeners = new Set<Listener>();
  /** Raised by one on every notification. */
  revision = 0;

  constructor(private readonly fs: VirtualFileSystem = pageVfs) {}

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  private notify(): void {
    this.revision++;
    for (const listener of [...this.listeners]) listener();
  }

  private key(path: string): string {
    return this.fs.path(path);
  }

  private scopeOf(path: string): DocumentScope {
    return this.fs.mounts.owner(path) ?? LOCAL_SCOPE;
  }

  private readOnly(path: string): boolean {
    return this.fs.mounts.owner(path)?.provider.readOnly === true;
  }

  /** The buffer for a normalized path, after dropping it when its mount session ended. */
  private lookup(key: string): DocumentBuffer | undefined {
    const buffer = this.buffers.get(key);
    if (!buffer) return undefined;
    if (buffer.scope === this.scopeOf(key)) return buffer;
    this.buffers.delete(key);
    if (buffer.loaded && buffer.dirty) {
      this.detachedDrafts.set(key, { path: key, text: buffer.text, savedText: buffer.savedText });
    }
    return undefined;
  }

  private isCurrent(buffer: DocumentBuffer): boolean {
    return this.buffers.get(buffer.path) === buffer;
  }

  get(path: string): DocumentBuffer | undefined {
    return this.lookup(this.key(path));
  }

  async load(path: string, force = false): Promise<DocumentBuffer | undefined> {
    const key = this.key(path);
    let buffer = this.lookup(key);
    if (buffer && (buffer.loading || buffer.saving || (buffer.dirty && !force))) return buffer;
    if (!buffer) {
      buffer = {
        path: key,
        scope: this.scopeOf(key),
        text: "",
        savedText: "",
        dirty: false,
        loaded: false,
        loading: false,
        saving: false,
        error: "",
      };
      this.buffers.set(key, buffer);
    }
    // A reload of a loaded buffer keeps showing its text.
    if (!buffer.loaded) buffer.loading = true;
    buffer.error = "";
    this.notify();

    const read = await this.fs.catAsync(key);
    if (!this.isCurrent(buffer)) return undefined;
    buffer.loading = false;
    if (read.error !== undefined) {
      buffer.error = read.error;
      this.notify();
      return buffer;
    }
    if (!(buffer.dirty && !force)) {
      buffer.text = read.result;
      buffer.savedText = read.result;
      buffer.loaded = true;
      buffer.dirty = false;
      this.adoptDetached(buffer);
    }
    this.notify();
    return buffer;
  }

  /** A draft kept from an earlier session comes back by itself when the file is still what the
   * draft was based on; otherwise it stays detached until the user decides. */
  private adoptDetached(buffer: DocumentBuffer): void {
    const draft = this.detachedDrafts.get(buffer.path);
    if (!draft || draft.savedText !== buffer.savedText || this.readOnly(buffer.path)) return;
    this.detachedDrafts.delete(buffer.path);
    buffer.text = draft.text;
    buffer.dirty = draft.text !== buffer.savedText;
  }

  edit(path: string, text: string): void {
    const key = this.key(path);
    const buffer = this.lookup(key);
    if (!buffer || !buffer.loaded || this.readOnly(key)) return;
    buffer.text = text;
    buffer.dirty = text !== buffer.savedText;
    buffer.error = "";
    this.notify();
  }

  async save(path: string): Promise<boolean> {
    const key = this.key(path);
    const buffer = this.lookup(key);
    if (!buffer || !buffer.loaded || buffer.loading || buffer.saving) return false;
    if (this.readOnly(key)) {
      buffer.error = READ_ONLY_TEXT;
      this.notify();
      return false;
    }
    if (!buffer.dirty) return true;

    buffer.saving = true;
    buffer.error = "";
    this.notify();
    const draft = buffer.text;
    try {
      const current = await this.fs.catAsync(key);
      if (!this.isCurrent(buffer)) return false;
      if (current.error !== undefined || current.result !== buffer.savedText) {
        throw new Error(SAVED_FILE_CHANGED_TEXT);
      }
      const written = await this.fs.writeAsync(key, draft, { createParents: false });
      if (!this.isCurrent(buffer)) return false;
      if (written.error !== undefined) throw new Error(written.error);
      buffer.savedText = draft;
      buffer.dirty = buffer.text !== draft;
      return true;
    } catch (err) {
      if (this.isCurrent(buffer)) buffer.error = err instanceof Error ? err.message : String(err);
      return false;
    } finally {
      buffer.saving = false;
      this.notify();
    }
  }

  close(path: string): void {
    const key = this.key(path);
    const removed = this.buffers.delete(key);
    if (removed) this.notify();
  }

  /** Every dirty buffer, after the scope rule. */
  dirty(): DocumentBuffer[] {
    const found: DocumentBuffer[] = [];
    for (const key of [...this.buffers.keys()]) {
      const buffer = this.lookup(key);
      if (buffer?.dirty) found.push(buffer);
    }
    return found;
  }

  /** Drafts whose mount session ended, in the order they were kept. */
  detached(): DetachedDraft[] {
    // Sweeping first moves drafts of buffers that lost their mount into the list.
    this.dirty();
    return [...this.detachedDrafts.values()];
  }

  detachedDraft(path: string): DetachedDraft | undefined {
    this.dirty();
    return this.detachedDrafts.get(this.key(path));
  }

  /** Puts a kept draft into the path's loaded buffer as an unsaved edit. */
  restoreDetached(path: string): boolean {
    const key = this.key(path);
    const draft = this.detachedDrafts.get(key);
    const buffer = this.lookup(key);
    if (!draft || !buffer?.loaded || this.readOnly(key)) return false;
    this.detachedDrafts.delete(key);
    this.edit(key, draft.text);
    return true;
  }

  discardDetached(path: string): void {
    if (this.detachedDrafts.delete(this.key(path))) this.notify();
  }

  /** Whether leaving the page would lose typing. */
  hasUnsavedWork(): boolean {
    return this.dirty().length > 0 || this.detachedDrafts.size > 0;
  }

  /** The draft of a loaded dirty buffer, else the file's text; a read error is thrown. */
  async read(path: string): Promise<string> {
    const key = this.key(path);
    const buffer = this.lookup(key);
    if (buffer?.loaded && buffer.dirty) return buffer.text;
    const read = await this.fs.catAsync(key);
    if (read.error !== undefined) throw new Error(read.error);
    return read.result;
  }
}

/** The page's one store. */
export const documents = new DocumentStore(pageVfs);

export interface DocumentsSnapshot {
  documents: DocumentStore;
  draftRevision: number;
}

/** Re-renders the calling component on every buffer change. */
export function useDocuments(store: DocumentStore = documents): DocumentsSnapshot {
  const draftRevision = useSyncExternalStore(store.subscribe, () => store.revision);
  return { documents: store, draftRevision };
}

/** Asks the web view's own leave-page confirmation while any edit is unsaved. */
export function installLeaveGuard(store: DocumentStore = documents, target: Window = window): () => void {
  const onBeforeUnload = (event: BeforeUnloadEvent) => {
    if (!store.hasUnsavedWork()) return;
    event.preventDefault();
    // Older engines need a value here to show the prompt.
    event.returnValue = "";
  };
  target.addEventListener("beforeunload", onBeforeUnload);
  return () => target.removeEventListener("beforeunload", onBeforeUnload);
}
