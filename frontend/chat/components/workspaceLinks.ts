// Workspace paths named in assistant replies, turned into links that open in the file
// workspace. Only paths of nodes that exist in the page's file system become links, and every
// click resolves its link again, so a link never opens something that has gone.
import type { Link, Nodes, Parent, PhrasingContent, Root, Text } from "mdast";
import { loadSettings } from "../../foundation/settings";
import { HOME_DIR } from "../../vfs/constants";
import { normalize, resolveFrom } from "../../vfs/paths";
import type { VirtualFileSystem } from "../../vfs/VirtualFileSystem";
import { MentionScanner } from "./mentionScanner";

export const WORKSPACE_LINK_SCHEME = "vfs:";
/** How the system prompt names the workspace folder. */
export const WORKSPACE_SHORTHAND = "~/ostrilon-workspace";

/** What the resolver needs of a file system. */
export type LinkFileSystem = Pick<VirtualFileSystem, "cwd" | "get" | "mounts">;

export function workspaceLinkUrl(path: string): string {
  return WORKSPACE_LINK_SCHEME + encodeURIComponent(path);
}

const URL_LIKE = /^(?:[a-z][a-z0-9+.-]*:|[?#])/i;

export function isUrlLike(text: string): boolean {
  return URL_LIKE.test(text);
}

// Settings changes reload the page, so the shell mode read once stays right.
let shellModeAtLoad: string | undefined;
function currentShellMode(): string {
  if (shellModeAtLoad === undefined) shellModeAtLoad = loadSettings().shellMode;
  return shellModeAtLoad;
}

interface DiskMount {
  root: string;
  folder: string;
}

function diskMount(fs: LinkFileSystem): DiskMount | null {
  for (const mount of fs.mounts.mounts.values()) {
    if (!mount.provider.nativeDisk) continue;
    const details = mount.provider.details as { path?: unknown } | undefined;
    const path = typeof details?.path === "string" ? details.path : "";
    return { root: mount.root, folder: path.replaceAll("\\", "/").replace(/\/$/, "") };
  }
  return null;
}

export interface ResolveOptions {
  /** The file system to look in; without one no text resolves. */
  fs?: LinkFileSystem;
  /** The settings' shell mode; read from the stored settings when not given. */
  shellMode?: string;
}

/** The absolute file-system path of an existing node that the text (a mention or a link
 * target) names, or null. */
export function resolveWorkspaceLink(input: unknown, options: ResolveOptions = {}): string | null {
  if (typeof input !== "string" || input === "" || /[\n\r\0]/.test(input)) return null;
  // Without a file system to look in, nothing is known to exist.
  const fs = options.fs;
  if (!fs) return null;
  let text = input;
  if (text.startsWith(WORKSPACE_LINK_SCHEME)) {
    try {
      text = decodeURIComponent(text.slice(WORKSPACE_LINK_SCHEME.length));
    } catch {
      return null;
    }
  }
  const disk = diskMount(fs);
  if (disk) {
    const candidate = text.replaceAll("\\", "/");
    if (disk.folder !== "" && (candidate === disk.folder || candidate.startsWith(disk.folder + "/"))) {
      text = disk.root + candidate.slice(disk.folder.length);
    } else if (text === WORKSPACE_SHORTHAND || text.startsWith(WORKSPACE_SHORTHAND + "/")) {
      text = disk.root + text.slice(WORKSPACE_SHORTHAND.length);
    } else if (!text.startsWith("/") && !isUrlLike(text) && (options.shellMode ?? currentShellMode()) === "native") {
      text = disk.root + "/" + text;
    }
  }
  if (isUrlLike(text)) return null;
  if (text.startsWith("~/")) text = HOME_DIR + "/" + text.slice(2);
  const path = normalize(resolveFrom(fs.cwd, text));
  return fs.get(path) ? path : null;
}

const TAIL_OF_TOKEN = /[\w/:@.-]/;
const TRAILING_PUNCTUATION = ".,;:!?";

/** The text without the sentence punctuation at its end. */
export function withoutTrailingPunctuation(text: string): string {
  let end = text.length;
  while (end > 0 && TRAILING_PUNCTUATION.includes(text[end - 1])) end--;
  return text.slice(0, end);
}
const LEFT_ALONE = new Set(["link", "image", "code", "html", "linkReference", "imageReference"]);

export type Resolve = (text: string) => string | null;

function linkTo(path: string, child: PhrasingContent): Link {
  return { type: "link", url: workspaceLinkUrl(path), children: [child] };
}

function splitText(node: Text, resolve: Resolve): PhrasingContent[] | null {
  const value = node.value;
  const pieces: PhrasingContent[] = [];
  let last = 0;
  const scanner = new MentionScanner(value);
  for (let match = scanner.next(0); match; match = scanner.next(match.end)) {
    const start = match.start;
    // The middle of a longer word (an address, say) is no mention of its own.
    if (start > 0 && TAIL_OF_TOKEN.test(value[start - 1])) continue;
    const mention = withoutTrailingPunctuation(value.slice(start, match.end));
    if (mention === "") continue;
    const path = resolve(mention);
    if (!path) continue;
    if (start > last) pieces.push({ type: "text", value: value.slice(last, start) });
    pieces.push(linkTo(path, { type: "text", value: mention }));
    last = start + mention.length;
  }
  if (pieces.length === 0) return null;
  if (last < value.length) pieces.push({ type: "text", value: value.slice(last) });
  return pieces;
}

/** Rewrites mentions below `node`; iterative, so a reply nested a thousand levels deep
 * cannot exhaust the stack. */
export function linkWorkspaceMentions(tree: Nodes, resolve: Resolve): void {
  const stack: Nodes[] = [tree];
  while (stack.length > 0) {
    const node = stack.pop() as Nodes;
    if (LEFT_ALONE.has(node.type) || !("children" in node)) continue;
    const parent = node as Parent;
    const children: Nodes[] = [];
    for (const child of parent.children as Nodes[]) {
      if (child.type === "inlineCode") {
        const path = resolve(child.value);
        children.push(path ? linkTo(path, child) : child);
      } else if (child.type === "text") {
        const pieces = splitText(child, resolve);
        if (pieces) children.push(...pieces);
        else children.push(child);
      } else {
        children.push(child);
        stack.push(child);
      }
    }
    parent.children = children as Parent["children"];
  }
}

export interface WorkspaceLinkOptions {
  fs?: LinkFileSystem;
  /** Replaces the resolver (the renderer passes one that remembers what it asked). */
  resolve?: Resolve;
}

/** The Markdown step: after parsing, mentions of existing nodes become links. */
export function remarkWorkspaceLinks(options: WorkspaceLinkOptions = {}) {
  const resolve: Resolve = options.resolve ?? ((text) => resolveWorkspaceLink(text, { fs: options.fs }));
  return (tree: Root) => linkWorkspaceMentions(tree, resolve);
}
