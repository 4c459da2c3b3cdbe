import { SESSION_CHANGED } from "../../vfs/constants";
import type { ShellCommand } from "../command";
import { success } from "../helpers";
import type { ParsedOptions } from "../options";
import { absolute, isBinary, valueOf, type ShellNode, type ShellView } from "../view";
import { childPath, walkTree } from "../walkTree";

export const COPY_ERRORS = {
  chooseOne: "choose -n or -f",
  usage: "expected SOURCE DEST (files only)",
  sameFile: "source and destination are the same file",
  directoryNeedsR: "directory copying requires cp -r",
  intoItself: "cannot copy a directory into itself",
  notADirectoryTarget: "destination is not a directory",
  readOnlySource: "Read-only source",
  movedButSessionChanged: "Workspace session changed; destination saved, source retained",
  bothCopiesRemain: "Destination saved; both copies remain: ",
} as const;

const lastName = (path: string) => path.slice(path.lastIndexOf("/") + 1);

/** Images are held as bytes on a mount, so they travel as bytes; everything else as text. */
async function copyFile(view: ShellView, node: ShellNode, from: string, to: string): Promise<void> {
  if (isBinary(node)) {
    const bytes = valueOf(await view.readBytes(from));
    valueOf(await view.writeBytes(to, bytes));
    return;
  }
  const text = valueOf(await view.catAsync(from));
  valueOf(await view.writeAsync(to, text, { createParents: false }));
}

/** cp and mv share the operand rules; only cp copies trees, only mv removes the source. */
export async function copyOrMove(view: ShellView, opts: ParsedOptions, move: boolean): Promise<void> {
  const { flags, operands } = opts;
  if (flags.has("n") && flags.has("f")) throw new Error(COPY_ERRORS.chooseOne);
  if (operands.length !== 2) throw new Error(COPY_ERRORS.usage);
  const source = absolute(view, operands[0]);
  const sourceNode = view.get(source);
  if (!sourceNode) throw new Error(`${source}: No such file or directory`);

  let destination = absolute(view, operands[1]);
  const destinationNode = view.get(destination);
  // "dir/" promises a directory; without this check a missing one would become a file.
  if (operands[1].endsWith("/") && destinationNode?.type !== "dir") {
    throw new Error(`${operands[1]}: Not a directory`);
  }
  if (destinationNode?.type === "dir") destination = childPath(destination, lastName(source));
  if (source === destination) throw new Error(COPY_ERRORS.sameFile);

  const generation = view.mounts.generation;
  if (sourceNode.type === "dir") {
    if (move || !(flags.has("r") || flags.has("R"))) throw new Error(COPY_ERRORS.directoryNeedsR);
    if (destination === source || destination.startsWith(source === "/" ? "/" : source + "/")) {
      throw new Error(COPY_ERRORS.intoItself);
    }
    for (const entry of walkTree(view, source)) {
      if (view.mounts.generation !== generation) throw new Error(SESSION_CHANGED);
      const target = destination + entry.path.slice(source.length);
      const existing = view.get(target);
      if (entry.node.type === "dir") {
        if (!existing) valueOf(await view.mkdirAsync(target));
        else if (existing.type !== "dir") throw new Error(COPY_ERRORS.notADirectoryTarget);
        continue;
      }
      if (flags.has("n") && existing) continue;
      await copyFile(view, entry.node, entry.path, target);
    }
    return;
  }

  if (flags.has("n") && view.exists(destination)) return;
  if (move && view.mounts.owner(source)?.provider.readOnly) throw new Error(COPY_ERRORS.readOnlySource);
  if (isBinary(sourceNode)) {
    const bytes = valueOf(await view.readBytes(source));
    if (view.mounts.generation !== generation) throw new Error(SESSION_CHANGED);
    valueOf(await view.writeBytes(destination, bytes));
  } else {
    const text = valueOf(await view.catAsync(source));
    if (view.mounts.generation !== generation) throw new Error(SESSION_CHANGED);
    valueOf(await view.writeAsync(destination, text, { createParents: false }));
  }
  if (!move) return;
  // Never remove the source unless the copy landed in the same workspace session.
  if (view.mounts.generation !== generation) throw new Error(COPY_ERRORS.movedButSessionChanged);
  const removed = await view.rmAsync(source);
  if (removed.error !== undefined && removed.error !== null) {
    throw new Error(COPY_ERRORS.bothCopiesRemain + removed.error);
  }
}

export const cp: ShellCommand = {
  name: "cp",
  options: { flags: "nfrR" },
  namesFailures: true,
  run: async ({ opts, view }) => {
    await copyOrMove(view, opts, false);
    return success();
  },
};
