import { SESSION_CHANGED } from "../vfs/constants";
import type { AnyNode, VfsResult, VfsValue } from "../vfs/types";
import type { VirtualFileSystem } from "../vfs/VirtualFileSystem";

export type ShellNode = AnyNode & { content?: string; size?: number; binary?: boolean };

const OPERATIONS = [
  "resolve",
  "normalize",
  "get",
  "exists",
  "ls",
  "cd",
  "pwd",
  "find",
  "catAsync",
  "writeAsync",
  "mkdirAsync",
  "touchAsync",
  "rmAsync",
  "rmrfAsync",
  "readBytes",
  "writeBytes",
] as const;

/** What the shell needs of the page's file system (the page-wide `vfs`, or a test instance). */
export type ShellFileSystem = Pick<VirtualFileSystem, (typeof OPERATIONS)[number] | "mounts" | "cwd"> &
  Partial<Pick<VirtualFileSystem, "beginBatch">>;

/** Defers local-tree saves; what `beginBatch` answers. */
export interface ShellSaveBatch {
  run<T>(work: () => T): T;
  end(): VfsResult<string>;
}

/** The view the commands get: the same operations, each refusing once the mounts were reset. */
export type ShellView = ShellFileSystem;

/**
 * Builds the guarded view for one line: every operation first compares the mount table's
 * generation with the one taken now, so a line stops touching files once the workspace
 * mounts were replaced under it. With a batch, the local tree is stored once for the line
 * instead of once per change.
 */
export function guardedView(fs: ShellFileSystem, batch?: ShellSaveBatch): { view: ShellView; generation: number } {
  const generation = fs.mounts.generation;
  const view: Record<string, unknown> = { mounts: fs.mounts };
  for (const name of OPERATIONS) {
    const operation = (fs as unknown as Record<string, (...args: unknown[]) => unknown>)[name];
    view[name] = (...args: unknown[]) => {
      if (fs.mounts.generation !== generation) throw new Error(SESSION_CHANGED);
      return batch ? batch.run(() => operation.apply(fs, args)) : operation.apply(fs, args);
    };
  }
  Object.defineProperty(view, "cwd", { get: () => fs.cwd, enumerable: true });
  return { view: view as unknown as ShellView, generation };
}

/** The value of a file-system answer, or its error thrown as the command's failure. */
export function valueOf<T extends VfsValue>(answer: VfsResult<T>): T {
  if (answer.error !== undefined) throw new Error(answer.error);
  return answer.result as T;
}

/** Images on a mount are held as bytes and must travel as bytes. */
export function isBinary(node: AnyNode): boolean {
  return "binary" in node && node.binary === true;
}

export function currentDirectory(view: ShellView): string {
  return valueOf(view.pwd());
}

export function absolute(view: ShellView, p: string): string {
  return view.normalize(view.resolve(p));
}
