// The source view's text cut into blocks of whole lines. Each block is its own element that
// the engine may leave unstyled and unlaid-out while it is off screen, so opening a long file
// costs the lines on screen rather than all of them. A token that runs over a block's last
// line (a comment or a string of several lines) is continued in the next block by a span of
// the same classes, so every character keeps the colour it has in the whole text.

/** Lines in one block. */
export const CHUNK_LINES = 50;

/** One token as the highlighter gives it: its classes and what it holds. */
export interface TokenLike {
  type: string;
  alias?: string | string[];
  content: TokenStreamLike;
}
export type TokenStreamLike = string | TokenLike | (string | TokenLike)[];

/** One token of the stream; every run of text inside it refers to the same object, so a
 * block can tell a token that goes on from a new one of the same kind. */
export interface Frame {
  className: string;
}

/** A run of text inside the tokens listed from the outermost in. */
export interface Segment {
  text: string;
  path: readonly Frame[];
}

export const classOf = (token: TokenLike): string => {
  const aliases = token.alias ? (Array.isArray(token.alias) ? token.alias : [token.alias]) : [];
  return ["token", token.type, ...aliases].join(" ");
};

/** The token stream as text runs with their enclosing classes, in order. */
export function segmentsOf(stream: TokenStreamLike): Segment[] {
  const out: Segment[] = [];
  const walk = (part: TokenStreamLike, path: readonly Frame[]) => {
    if (typeof part === "string") {
      if (part !== "") out.push({ text: part, path });
    } else if (Array.isArray(part)) {
      for (const item of part) walk(item, path);
    } else {
      walk(part.content, [...path, { className: classOf(part) }]);
    }
  };
  walk(stream, []);
  return out;
}

/** The segments cut into blocks of `lines` lines; a segment that spans a cut is split there. */
export function chunkSegments(segments: readonly Segment[], lines = CHUNK_LINES): Segment[][] {
  const chunks: Segment[][] = [];
  let chunk: Segment[] = [];
  let counted = 0;
  for (const { text, path } of segments) {
    let from = 0;
    for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) {
      if (++counted < lines) continue;
      chunk.push({ text: text.slice(from, at + 1), path });
      chunks.push(chunk);
      chunk = [];
      counted = 0;
      from = at + 1;
    }
    if (from < text.length) chunk.push({ text: text.slice(from), path });
  }
  if (chunk.length > 0) chunks.push(chunk);
  return chunks;
}

/** A block's element: its runs as text nodes inside spans of their tokens' classes. A span
 * stays open for the following runs of the same token. */
export function chunkElement(chunk: readonly Segment[], doc: Document = document): HTMLElement {
  const block = doc.createElement("span");
  block.className = "source-chunk";
  let openPath: readonly Frame[] = [];
  const stack: Node[] = [block];
  for (const { text, path } of chunk) {
    let keep = 0;
    while (keep < openPath.length && keep < path.length && openPath[keep] === path[keep]) keep++;
    stack.length = keep + 1;
    for (let d = keep; d < path.length; d++) {
      const span = doc.createElement("span");
      span.className = path[d].className;
      stack[d].appendChild(span);
      stack.push(span);
    }
    stack[stack.length - 1].appendChild(doc.createTextNode(text));
    openPath = path;
  }
  return block;
}

/** The number of lines a block shows (its last line may lack its line feed). */
export function chunkLines(chunk: readonly Segment[]): number {
  let lines = 0;
  let last = "";
  for (const { text } of chunk) {
    for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) lines++;
    if (text !== "") last = text;
  }
  return last.endsWith("\n") ? lines : lines + 1;
}

/** Blocks filled before the first paint: enough lines for the tallest window. */
export const FIRST_BLOCKS = 2;
/** The longest run of filling between two turns of the page's event loop. */
export const SLICE_MS = 8;

export interface FillTiming {
  now(): number;
  /** Runs `run` in a later task; `afterFrame` once the next frame has been painted. */
  later(run: () => void, afterFrame: boolean): unknown;
  cancel(handle: unknown): void;
}

const pageTiming: FillTiming = {
  now: () => performance.now(),
  later: (run, afterFrame) => {
    const handle = { timer: undefined as ReturnType<typeof setTimeout> | undefined, frame: 0 };
    if (afterFrame) handle.frame = requestAnimationFrame(() => (handle.timer = setTimeout(run, 0)));
    else handle.timer = setTimeout(run, 0);
    return handle;
  },
  cancel: (handle) => {
    const { timer, frame } = handle as { timer?: ReturnType<typeof setTimeout>; frame: number };
    if (frame) cancelAnimationFrame(frame);
    if (timer !== undefined) clearTimeout(timer);
  },
};

/**
 * Puts the blocks into `into`: the first `immediate` at once, the others as empty blocks of
 * their lines' height that are filled in order, a slice at a time, so that no single task
 * builds the whole text; the filling starts once the first blocks are on screen. Returns a function that stops the filling (a new text replaces it).
 */
export function fillSource(
  into: HTMLElement,
  chunks: readonly Segment[][],
  immediate = FIRST_BLOCKS,
  timing: FillTiming = pageTiming,
): () => void {
  const doc = into.ownerDocument;
  const blocks = chunks.map((chunk, i) => {
    if (i < immediate) return chunkElement(chunk, doc);
    const pending = doc.createElement("span");
    pending.className = "source-chunk pending";
    return pending;
  });
  chunks.forEach((chunk, i) => blocks[i].style.setProperty("--chunk-lines", String(chunkLines(chunk))));
  into.replaceChildren(...blocks);
  let next = immediate;
  let handle: unknown = null;
  const slice = () => {
    handle = null;
    const end = timing.now() + SLICE_MS;
    while (next < chunks.length) {
      const block = chunkElement(chunks[next], doc);
      block.style.setProperty("--chunk-lines", String(chunkLines(chunks[next])));
      blocks[next].replaceWith(block);
      next++;
      if (timing.now() >= end) break;
    }
    if (next < chunks.length) handle = timing.later(slice, false);
  };
  if (next < chunks.length) handle = timing.later(slice, true);
  return () => {
    if (handle !== null) timing.cancel(handle);
    handle = null;
  };
}
