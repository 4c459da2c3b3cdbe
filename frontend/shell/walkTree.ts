import type { ShellNode, ShellView } from "./view";
import { absolute, valueOf } from "./view";

export const MAX_WALK_ENTRIES = 10_000;
export const WALK_TOO_LARGE = "directory walk exceeds 10,000 entries";

export interface WalkEntry {
  path: string;
  node: ShellNode;
}

const childPath = (dir: string, name: string) => (dir === "/" ? "/" + name : dir + "/" + name);

/**
 * A path and everything below it, depth first, parents before their children, children in
 * ascending UTF-16 order of their names. Bounded so a huge tree cannot stall the page.
 */
export function walkTree(view: ShellView, path: string): WalkEntry[] {
  const start = absolute(view, path);
  const root = view.get(start);
  if (!root) throw new Error(`${path}: No such file or directory`);
  const entries: WalkEntry[] = [];
  const stack: WalkEntry[] = [{ path: start, node: root }];
  while (stack.length > 0) {
    const entry = stack.pop()!;
    if (entries.length >= MAX_WALK_ENTRIES) throw new Error(WALK_TOO_LARGE);
    entries.push(entry);
    if (entry.node.type !== "dir") continue;
    const names = [...valueOf(view.ls(entry.path))].sort();
    for (let i = names.length - 1; i >= 0; i--) {
      const child = childPath(entry.path, names[i]);
      const node = view.get(child);
      if (node) stack.push({ path: child, node });
    }
  }
  return entries;
}

export { childPath };
