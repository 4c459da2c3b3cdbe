// Which outside stores the page mounts, in which order, and when it mounts them again. One
// run resets the mount table and mounts the transcripts, the workspace folder and (for a
// signed-in user) the website, each after the previous one; a failure leaves the earlier
// mounts and skips the later ones. A run that has been replaced, or whose mount table has
// been reset under it, changes nothing any more: it neither mounts into the newer session
// nor touches the status text or the current directory.

import { CHAT_LOGS_ROOT, PUBLIC_HTML_ROOT, WORKSPACE_ROOT } from "./constants";
import { messageOf } from "../foundation/errors";
import type { WorkspaceProvider } from "./types";
import type { VirtualFileSystem } from "./VirtualFileSystem";

export const CONNECTING_CLOUD = "Connecting cloud hosting\u2026";
export const CONNECTION_UNAVAILABLE = "Workspace connection unavailable: ";

/** What decides the mounts; a change of any of them makes a new run. */
export interface MountConditions {
  agentToolsEnabled: boolean;
  /** The signed-in user's id; null or empty for an anonymous visitor. */
  userId: string | number | null;
  /** True until the session check has answered. */
  sessionLoading: boolean;
  /** The stored restriction record; anything but null or undefined holds the mounts off. */
  banInfo: unknown;
  shellMode: string;
  /** The page's client id: a page reset (a new id) mounts again even when nothing else changed. */
  clientId?: string | null;
}

export interface MountSetupDeps {
  vfs: VirtualFileSystem;
  /** The conversation transcripts, mounted first and watched; left out until they exist. */
  createTranscripts?: () => WorkspaceProvider;
  /** The workspace folder; `info` is asked before anything is listed. */
  createDisk: () => WorkspaceProvider & { info(): Promise<unknown> };
  /** The signed-in user's website, with the token as it is stored now. */
  createSite: () => WorkspaceProvider;
  /** Called once the workspace step is through: the explorer leaves the bare home folder for it. */
  onWorkspaceMounted?: () => void;
}

export interface MountRun {
  /** Settles when the run has done all it will do; never rejects. */
  readonly done: Promise<void>;
  /** Ends the run: nothing more of it lands, its providers are let go, the mounts dropped. */
  cancel(): void;
}

function signedIn(userId: MountConditions["userId"]): boolean {
  return userId !== null && userId !== undefined && userId !== "";
}

export function runMountSetup(deps: MountSetupDeps, conditions: MountConditions): MountRun {
  const { vfs } = deps;
  const table = vfs.mounts;
  table.reset();

  let live = true;
  const created: WorkspaceProvider[] = [];
  const cancel = () => {
    if (!live) return;
    live = false;
    for (const provider of created) {
      try {
        provider.dispose?.();
      } catch {
        // Letting go must not keep the page from resetting its mounts.
      }
    }
    table.reset();
    vfs.cloudStatus = "";
    vfs.notify();
  };

  const off =
    !conditions.agentToolsEnabled ||
    conditions.sessionLoading ||
    (conditions.banInfo !== null && conditions.banInfo !== undefined);
  if (off) return { done: Promise.resolve(), cancel };

  const generation = table.generation;
  // Mounting is for this run's session only: a reset by anyone else (a sign-out) ends it too.
  const current = () => live && table.generation === generation;
  const made = <P extends WorkspaceProvider>(provider: P): P => {
    created.push(provider);
    return provider;
  };

  const done = (async () => {
    try {
      if (deps.createTranscripts) {
        const transcripts = made(deps.createTranscripts());
        await table.mount(CHAT_LOGS_ROOT, transcripts);
        if (current()) transcripts.watch?.(CHAT_LOGS_ROOT);
      }
      if (!current()) return;

      const disk = made(deps.createDisk());
      await disk.info();
      if (current()) {
        await table.mount(WORKSPACE_ROOT, disk);
        if (current()) vfs.cd(WORKSPACE_ROOT);
      }
      if (current()) deps.onWorkspaceMounted?.();

      if (current() && signedIn(conditions.userId) && conditions.shellMode !== "native") {
        const site = made(deps.createSite());
        vfs.cloudStatus = CONNECTING_CLOUD;
        vfs.notify();
        await table.mount(PUBLIC_HTML_ROOT, site);
        if (live) {
          vfs.cloudStatus = "";
          vfs.notify();
        }
      }
    } catch (err) {
      if (live) {
        vfs.cloudStatus = CONNECTION_UNAVAILABLE + messageOf(err);
        vfs.notify();
      }
    }
  })();
  return { done, cancel };
}

function sameConditions(a: MountConditions, b: MountConditions): boolean {
  return (
    a.agentToolsEnabled === b.agentToolsEnabled &&
    a.userId === b.userId &&
    a.sessionLoading === b.sessionLoading &&
    a.shellMode === b.shellMode &&
    JSON.stringify(a.banInfo ?? null) === JSON.stringify(b.banInfo ?? null) &&
    (a.clientId ?? null) === (b.clientId ?? null)
  );
}

/**
 * Keeps the mounts in step with the conditions: `update` starts a new run (replacing the
 * previous one) only when a condition changed, `stop` ends the current run when its owner
 * goes away.
 */
export class MountSetupController {
  private run: MountRun | null = null;
  private conditions: MountConditions | null = null;

  constructor(private readonly deps: MountSetupDeps) {}

  update(conditions: MountConditions): Promise<void> {
    if (this.run && this.conditions && sameConditions(this.conditions, conditions)) return this.run.done;
    this.run?.cancel();
    this.conditions = { ...conditions };
    this.run = runMountSetup(this.deps, conditions);
    return this.run.done;
  }

  /** The conditions of the current run (null when none runs). */
  get current(): Readonly<MountConditions> | null {
    return this.conditions;
  }

  /** Settles when the current run has finished. */
  settled(): Promise<void> {
    return this.run?.done ?? Promise.resolve();
  }

  stop(): void {
    this.run?.cancel();
    this.run = null;
    this.conditions = null;
  }
}

/**
 * Lists again the mount that owns `path` (the explorer's Refresh, for the folder it shows).
 * Answers the failure's text, or null when it worked or no mount owns the path; a failed
 * listing keeps the mount's earlier manifest.
 */
export async function refreshMountOf(vfs: VirtualFileSystem, path: string): Promise<string | null> {
  const mount = vfs.mounts.owner(path);
  if (!mount) return null;
  try {
    await vfs.mounts.refresh(mount.root);
    return null;
  } catch (err) {
    return messageOf(err);
  }
}
