// Assistant text as CommonMark. Raw HTML in a reply stays text (the renderer turns it into
// text nodes; no raw-HTML step is ever added). Links leave the app only for the web and mail,
// in the system browser; remote images are never fetched by themselves, since a reply can be
// steered into an image address that carries workspace contents away.
import {
  createContext,
  useSyncExternalStore,
  useContext,
  useEffect,
  useMemo,
  useState,
  type MouseEvent,
  type ReactElement,
  type ReactNode,
} from "react";
import Markdown, { defaultUrlTransform, type Components, type ExtraProps } from "react-markdown";
import type { Element as HastElement, ElementContent } from "hast";
import type { VirtualFileSystem } from "../../vfs/VirtualFileSystem";
import { CodeBlock } from "./CodeBlock";
import { scheduleIdleWork } from "./idleWork";
import { markdownBudget } from "./markdownBudget";
import { outsideTarget } from "./outsideLinks";
import {
  remarkWorkspaceLinks,
  resolveWorkspaceLink,
  WORKSPACE_LINK_SCHEME,
  type LinkFileSystem,
} from "./workspaceLinks";

/** Longer replies, and replies nested deeper than any real answer, are shown as plain text:
 * the Markdown parser would hold the page for seconds on them (or run out of stack). */
export const MARKDOWN_LIMIT = 30_000;
const PREFIX_LIMIT = 64;
const PLAIN_CHUNK = 20_000;

const CONTAINER_PREFIX = /^[ \t>*+\-\d.)]*/;
const FENCE = /^ {0,3}(```|~~~)/;

/** The parser matches emphasis delimiters and link brackets pairwise, so its time grows with the
 * square of how many a reply holds outside code: 20,000 of them hold the page for seconds, this
 * many for a few tens of milliseconds. No written answer comes near it, and a reply past it is
 * known to be plain text without a trial parse (see markdownBudget for the other shapes). */
export const DELIMITER_LIMIT = 1_000;

/** Runs of "*" or "_" and every "[" of a line. */
function delimitersOf(line: string): number {
  let count = 0;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (c === "[") count++;
    else if ((c === "*" || c === "_") && line[i - 1] !== c) count++;
  }
  return count;
}

export function fitsMarkdown(text: string): boolean {
  if (text.length > MARKDOWN_LIMIT) return false;
  let inFence = false;
  let delimiters = 0;
  for (const line of text.split("\n")) {
    if (FENCE.test(line)) inFence = !inFence;
    else if (!inFence) {
      if ((CONTAINER_PREFIX.exec(line)?.[0].length ?? 0) > PREFIX_LIMIT) return false;
      delimiters += delimitersOf(line);
      if (delimiters > DELIMITER_LIMIT) return false;
    }
  }
  return true;
}

export function messageUrlTransform(url: string): string {
  return url.startsWith(WORKSPACE_LINK_SCHEME) ? url : defaultUrlTransform(url);
}

// The link text may name somewhere else than the link goes: the tooltip tells the truth.
function OutsideLink({ href, children }: { href: string | undefined; children?: ReactNode }) {
  const target = outsideTarget(href);
  if (target === null) return <span className="message-link-text">{children}</span>;
  return (
    <a href={target} target="_blank" rel="noopener noreferrer" className="message-link" title={target}>
      {children}
    </a>
  );
}

type AnchorProps = JSX.IntrinsicElements["a"] & ExtraProps;
type ImageProps = JSX.IntrinsicElements["img"] & ExtraProps;
type PreProps = JSX.IntrinsicElements["pre"] & ExtraProps;

function PlainAnchor({ href, children }: AnchorProps) {
  return <OutsideLink href={href}>{children}</OutsideLink>;
}

interface WorkspaceLinkContext {
  onOpenPath: (path: string) => void;
  fs: VirtualFileSystem;
}
const WorkspaceContext = createContext<WorkspaceLinkContext | null>(null);

function WorkspaceAnchor({ href, children }: AnchorProps) {
  const context = useContext(WorkspaceContext);
  // Every change of the file system resolves the link again.
  useSyncExternalStore(
    context ? context.fs.subscribe : noSubscription,
    context ? () => context.fs.revision : noRevision,
  );
  const path = context && href ? resolveWorkspaceLink(href, { fs: context.fs }) : null;
  if (context && path) {
    const open = (event: MouseEvent<HTMLAnchorElement>) => {
      event.preventDefault();
      const again = resolveWorkspaceLink(href, { fs: context.fs });
      if (again) context.onOpenPath(again);
    };
    return (
      <a href={href} className="workspace-path-link" title={"Open " + path} onClick={open}>
        {children}
      </a>
    );
  }
  if (href?.startsWith(WORKSPACE_LINK_SCHEME)) return <>{children}</>;
  return <OutsideLink href={href}>{children}</OutsideLink>;
}

function MessageImage({ src, alt }: ImageProps) {
  const label = alt || "image";
  const target = outsideTarget(src);
  if (target !== null) {
    return (
      <a href={target} target="_blank" rel="noopener noreferrer" className="message-image-link" title={target}>
        {"🖼 " + label}
      </a>
    );
  }
  return <span className="message-link-text">{alt}</span>;
}

function textOf(nodes: ElementContent[]): string {
  let text = "";
  for (const node of nodes) {
    if (node.type === "text") text += node.value;
    else if (node.type === "element") text += textOf(node.children);
  }
  return text;
}

function MessagePre({ node, children }: PreProps) {
  const code = node?.children.find(
    (child): child is HastElement => child.type === "element" && child.tagName === "code",
  );
  if (!code) return <pre className="message-code">{children}</pre>;
  const classes = code.properties.className;
  const languageClass = (Array.isArray(classes) ? classes : [])
    .map(String)
    .find((name) => name.startsWith("language-"));
  return (
    <CodeBlock text={textOf(code.children).replace(/\n$/, "")} info={languageClass ? languageClass.slice(9) : ""} />
  );
}

const plainComponents: Components = { a: PlainAnchor, img: MessageImage, pre: MessagePre };
const workspaceComponents: Components = { a: WorkspaceAnchor, img: MessageImage, pre: MessagePre };

interface Parsed {
  element: ReactElement | null;
  /** In workspace mode: the mentions the parse asked about and what they resolved to. */
  asked: Map<string, string | null>;
}

const CACHE_LIMIT = 4000;
const cache = new Map<string, Parsed>();

function parse(text: string, fs: LinkFileSystem | undefined, workspace: boolean): Parsed {
  const asked = new Map<string, string | null>();
  const resolve = (mention: string) => {
    if (asked.has(mention)) return asked.get(mention) ?? null;
    const path = resolveWorkspaceLink(mention, { fs });
    asked.set(mention, path);
    return path;
  };
  let element: ReactElement | null;
  try {
    element = Markdown({
      children: text,
      remarkPlugins: workspace ? [[remarkWorkspaceLinks, { resolve }]] : [],
      components: workspace ? workspaceComponents : plainComponents,
      urlTransform: messageUrlTransform,
    });
  } catch (err) {
    console.warn("Reply shown as plain text; Markdown failed:", err);
    element = null;
  }
  return { element, asked };
}

function stillValid(parsed: Parsed, fs: LinkFileSystem | undefined): boolean {
  for (const [mention, path] of parsed.asked) if (resolveWorkspaceLink(mention, { fs }) !== path) return false;
  return true;
}

function cached(text: string, fs: LinkFileSystem | undefined, workspace: boolean): Parsed | undefined {
  const key = (workspace ? "w\0" : "p\0") + text;
  const hit = cache.get(key);
  if (hit && (!workspace || stillValid(hit, fs))) return hit;
  return undefined;
}

function parseInto(text: string, fs: LinkFileSystem | undefined, workspace: boolean): Parsed {
  const parsed = parse(text, fs, workspace);
  const key = (workspace ? "w\0" : "p\0") + text;
  cache.delete(key);
  cache.set(key, parsed);
  if (cache.size > CACHE_LIMIT) cache.delete(cache.keys().next().value as string);
  return parsed;
}

/** A reply too large for Markdown, as plain text. It shows a piece at a time, one piece per
 * slice of idle time, so even megabytes of text never hold the page for long. */
function PlainText({ text }: { text: string }) {
  const [shown, setShown] = useState(1);
  const pieces = Math.ceil(text.length / PLAIN_CHUNK);
  useEffect(() => {
    if (shown >= pieces) return;
    let live = true;
    scheduleIdleWork(() => live && setShown((count) => count + 1));
    return () => {
      live = false;
    };
  }, [shown, pieces]);
  const chunks: string[] = [];
  for (let i = 0; i < Math.min(shown, pieces); i++) chunks.push(text.slice(i * PLAIN_CHUNK, (i + 1) * PLAIN_CHUNK));
  return (
    <div className="message-plain">
      {chunks.map((chunk, i) => (
        <div key={i} className="message-plain-chunk">
          {chunk}
        </div>
      ))}
    </div>
  );
}

// Without workspace links a reply does not follow the file system at all.
const noSubscription = () => () => {};
const noRevision = () => 0;

export interface MessageMarkdownProps {
  text: string;
  /** Given while agent tools are on: workspace paths become links that call it. */
  onOpenPath?: (path: string) => void;
  /** Render as plain text first and as Markdown a moment later (a reply out of sight). */
  defer?: boolean;
  fs?: VirtualFileSystem;
}

/** The Markdown of a reply; with `onOpenPath`, the renderer with workspace links. */
export function MessageMarkdown({ text, onOpenPath, defer = false, fs }: MessageMarkdownProps) {
  // Workspace links need a file system to look in; without one the paths stay text.
  const workspace = Boolean(onOpenPath) && fs !== undefined;
  // Workspace links follow the file system: a mention links once its file exists.
  const revision = useSyncExternalStore(
    workspace && fs ? fs.subscribe : noSubscription,
    workspace && fs ? () => fs.revision : noRevision,
  );
  const fits = useMemo(() => fitsMarkdown(text), [text]);
  // A long reply is parsed here only once a trial parse in a worker stayed within the budget.
  const budget = markdownBudget();
  const verdict = useSyncExternalStore(budget.subscribe, () => (fits ? budget.peek(text) : "fast"));
  useEffect(() => {
    if (fits) budget.request(text);
  }, [budget, fits, text]);
  const ready = fits && verdict === "fast";
  const [waiting, setWaiting] = useState(() => defer && fits && !cached(text, fs, workspace));
  useEffect(() => {
    if (!waiting || !ready) return;
    let live = true;
    scheduleIdleWork(() => {
      if (!live) return;
      if (!cached(text, fs, workspace)) parseInto(text, fs, workspace);
      setWaiting(false);
    });
    return () => {
      live = false;
    };
  }, [waiting, ready, text, fs, workspace]);
  const parsed = useMemo(
    () => (ready && !waiting ? (cached(text, fs, workspace) ?? parseInto(text, fs, workspace)) : null),
    // The revision re-checks the links the text mentions.
    [text, fs, workspace, ready, waiting, workspace ? revision : 0],
  );
  const context = useMemo(() => (onOpenPath && fs ? { onOpenPath, fs } : null), [onOpenPath, fs]);
  if (!parsed?.element) return <PlainText text={text} />;
  return (
    <div className="message-markdown">
      {context ? (
        <WorkspaceContext.Provider value={context}>{parsed.element}</WorkspaceContext.Provider>
      ) : (
        parsed.element
      )}
    </div>
  );
}

/** The workspace-link renderer under its own name. */
export function WorkspaceMarkdown({ children, onOpenPath }: { children: string; onOpenPath?: (path: string) => void }) {
  return <MessageMarkdown text={children} onOpenPath={onOpenPath} />;
}
