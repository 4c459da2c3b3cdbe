// Path rules shared by the local tree and the mount table. Paths are absolute once
// normalized: they begin with "/" and never end with "/" (except "/" itself).

/** The directory that holds `path` (an absolute normalized path); "/" for top-level names and for "/". */
export function parentOf(path: string): string {
  const cut = path.lastIndexOf("/");
  return cut <= 0 ? "/" : path.slice(0, cut);
}

/** The last name of an absolute normalized path; the empty text for "/". */
export function baseName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

/** `name` inside the directory `dir`. */
export function joinPath(dir: string, name: string): string {
  return dir === "/" ? "/" + name : dir + "/" + name;
}

// An absolute path with no empty, "." or ".." part and no trailing "/" is already normal;
// most paths reaching an operation are, and every operation normalizes several times.
const NOT_NORMAL = /\/\/|\/\.\.?(?:\/|$)/;

/** Drops empty and "." parts, lets ".." remove the part before it (nothing at the top). */
export function normalize(p: string): string {
  if (p.startsWith("/") && !(p.length > 1 && p.endsWith("/")) && !NOT_NORMAL.test(p)) return p;
  const kept: string[] = [];
  for (const part of p.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") kept.pop();
    else kept.push(part);
  }
  return "/" + kept.join("/");
}

/** Resolves `p` against the directory `cwd`; the answer still needs `normalize`. */
export function resolveFrom(cwd: string, p: string | undefined | null): string {
  if (p === undefined || p === null || p === "" || p === ".") return cwd;
  if (p === "..") return parentOf(cwd);
  if (p.startsWith("/")) return p;
  return cwd + "/" + p;
}

/** True when `path` is `root` or lies below it. */
export function isAtOrBelow(path: string, root: string): boolean {
  return path === root || path.startsWith(root === "/" ? "/" : root + "/");
}

const IMAGE_NAME = /\.(png|jpe?g|gif|webp|ico)$/i;

/** Image files are read and written as bytes only. */
export function isImageName(path: string): boolean {
  return IMAGE_NAME.test(path);
}
