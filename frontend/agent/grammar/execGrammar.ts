// The one definition of how an assistant reply asks for a command: an exec fence
// (```exec … ```) or the inline form (exec: `…`). Replies come from a model, so this is a
// plain index scanner: every character is looked at a bounded number of times, whatever the
// reply holds.

export interface ExecBlock {
  /** Fence: the trimmed lines between opening and closing. Inline: the text as written. */
  command: string;
  /** The fence's opening line start, or the inline form's "(". */
  start: number;
  /** Just past the fence's closing line (before its line feed), or past the inline ")". */
  end: number;
}

export interface ExecParseResult {
  blocks: ExecBlock[];
  errors: string[];
}

export const EXEC_EMPTY_FENCE = "The exec block is empty.";
export const EXEC_UNCLOSED_FENCE = "The exec code fence has no closing fence.";
export const EXEC_INLINE_NO_BACKTICK = "The inline exec command needs an opening backtick.";
export const EXEC_INLINE_UNCLOSED = "The inline exec command is missing its closing backtick and parenthesis.";
export const EXEC_INLINE_CROSSES =
  "The inline exec command crosses another command or code fence. Reissue it as one complete exec fence.";
export const EXEC_INLINE_EMPTY = "The inline exec command is empty.";
export const EXEC_MORE_THAN_ONE = "Use one exec command block per response; put a command chain inside that block.";

const INLINE_OPENER = "(exec:";
const BACKTICK = 96; // `
const TILDE = 126; // ~
const BLANK = 32;
const TAB = 9;
const LF = 10;
const CR = 13;
const CLOSE_PAREN = 41;

// One character at a time, so nothing here can backtrack; the same set String.prototype.trim
// removes, so "white space" means one thing throughout the grammar.
const WHITE = /\s/;
function isWhite(text: string, i: number): boolean {
  return WHITE.test(text[i]);
}

interface Line {
  start: number;
  /** End of the content: before the line feed, and before a carriage return right before it. */
  contentEnd: number;
  /** Where the next line starts (past the line feed), or the text's length. */
  next: number;
}

function lineAt(text: string, start: number): Line {
  const feed = text.indexOf("\n", start);
  const end = feed === -1 ? text.length : feed;
  const contentEnd = end > start && feed !== -1 && text.charCodeAt(end - 1) === CR ? end - 1 : end;
  return { start, contentEnd, next: feed === -1 ? text.length : feed + 1 };
}

/** Up to three blanks, then a run of one fence character; the run's bounds, or null. */
function fenceRun(text: string, line: Line): { char: number; from: number; to: number } | null {
  let i = line.start;
  while (i < line.contentEnd && i - line.start < 3 && text.charCodeAt(i) === BLANK) i++;
  const char = text.charCodeAt(i);
  if (i >= line.contentEnd || (char !== BACKTICK && char !== TILDE)) return null;
  let j = i;
  while (j < line.contentEnd && text.charCodeAt(j) === char) j++;
  return { char, from: i, to: j };
}

function isClosingLine(text: string, line: Line, char: number, length: number): boolean {
  const run = fenceRun(text, line);
  if (!run || run.char !== char || run.to - run.from < length) return false;
  for (let i = run.to; i < line.contentEnd; i++) {
    const c = text.charCodeAt(i);
    if (c !== BLANK && c !== TAB) return false;
  }
  return true;
}

interface Span {
  start: number;
  end: number;
}

/** Pass 1: every code fence, exec or not; exec fences become blocks or reports. */
function scanFences(text: string, blocks: ExecBlock[], errors: string[]): Span[] {
  const spans: Span[] = [];
  let at = 0;
  while (at < text.length) {
    const opening = lineAt(text, at);
    const run = fenceRun(text, opening);
    if (!run || run.to - run.from < 3) {
      at = opening.next;
      continue;
    }
    const info = text.slice(run.to, opening.contentEnd).trim();
    const contentStart = opening.next;
    let closing: Line | null = null;
    for (let scan = contentStart; scan < text.length;) {
      const line = lineAt(text, scan);
      if (isClosingLine(text, line, run.char, run.to - run.from)) {
        closing = line;
        break;
      }
      scan = line.next;
    }
    const end = closing ? closing.contentEnd : text.length;
    spans.push({ start: opening.start, end });
    if (info === "exec") {
      if (!closing) {
        errors.push(EXEC_UNCLOSED_FENCE);
      } else {
        const command = text.slice(contentStart, closing.start).trim();
        if (command) blocks.push({ command, start: opening.start, end });
        else errors.push(EXEC_EMPTY_FENCE);
      }
    }
    // An unclosed fence runs to the end of the text, so this ends the pass.
    at = closing ? closing.next : text.length;
  }
  return spans;
}

/** First index of `sorted` whose start is at or after `position`. */
function firstStartAtOrAfter(spans: Span[], position: number): number {
  let low = 0;
  let high = spans.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (spans[mid].start < position) low = mid + 1;
    else high = mid;
  }
  return low;
}

function insideSpan(spans: Span[], position: number): boolean {
  const after = firstStartAtOrAfter(spans, position + 1);
  return after > 0 && position < spans[after - 1].end;
}

/**
 * The first run of exactly `length` backticks at or after `from` that is followed by blanks
 * or tabs and ")": the run's start and the index of the ")", or null when there is none.
 */
function findInlineClose(text: string, from: number, length: number): { run: number; paren: number } | null {
  let i = text.indexOf("`", from);
  while (i !== -1) {
    let j = i;
    while (j < text.length && text.charCodeAt(j) === BACKTICK) j++;
    if (j - i === length) {
      let k = j;
      while (k < text.length && (text.charCodeAt(k) === BLANK || text.charCodeAt(k) === TAB)) k++;
      if (text.charCodeAt(k) === CLOSE_PAREN) return { run: i, paren: k };
    }
    i = text.indexOf("`", j);
  }
  return null;
}

/** Pass 2: the inline forms outside fences and inline code. */
function scanInline(text: string, spans: Span[], blocks: ExecBlock[], errors: string[]): void {
  let search = 0;
  for (;;) {
    const open = text.indexOf(INLINE_OPENER, search);
    if (open === -1) return;
    let after = open + INLINE_OPENER.length;
    if ((open > 0 && text.charCodeAt(open - 1) === BACKTICK) || insideSpan(spans, open)) {
      search = after;
      continue;
    }
    while (after < text.length && isWhite(text, after)) after++;
    let runEnd = after;
    while (runEnd < text.length && text.charCodeAt(runEnd) === BACKTICK) runEnd++;
    if (runEnd === after) {
      errors.push(EXEC_INLINE_NO_BACKTICK);
      search = after;
      continue;
    }
    const close = findInlineClose(text, runEnd, runEnd - after);
    if (!close) {
      // Everything after an unclosed form would be read relative to a guess; stop here.
      errors.push(EXEC_INLINE_UNCLOSED);
      return;
    }
    const command = text.slice(runEnd, close.run);
    const fenceInside = firstStartAtOrAfter(spans, runEnd);
    const crossesFence = fenceInside < spans.length && spans[fenceInside].start < close.run;
    if (command.includes(INLINE_OPENER) || crossesFence) errors.push(EXEC_INLINE_CROSSES);
    else if (command.trim() === "") errors.push(EXEC_INLINE_EMPTY);
    else blocks.push({ command, start: open, end: close.paren + 1 });
    search = close.paren + 1;
  }
}

export function parseExecBlocks(reply: unknown): ExecParseResult {
  const text = typeof reply === "string" ? reply : "";
  const blocks: ExecBlock[] = [];
  const errors: string[] = [];
  const spans = scanFences(text, blocks, errors);
  scanInline(text, spans, blocks, errors);
  blocks.sort((a, b) => a.start - b.start);
  if (blocks.length > 1) errors.push(EXEC_MORE_THAN_ONE);
  return { blocks, errors };
}

export function execSyntaxErrors(reply: unknown): string {
  return parseExecBlocks(reply).errors.join(" ");
}

export function hasExecSyntax(reply: unknown): boolean {
  const { blocks, errors } = parseExecBlocks(reply);
  return blocks.length > 0 || errors.length > 0;
}

/** The reply's one runnable command, as a list; empty when anything is wrong with the reply. */
export function execCommands(reply: unknown): string[] {
  const { blocks, errors } = parseExecBlocks(reply);
  return errors.length > 0 ? [] : blocks.map((block) => block.command);
}

/** The reply as prose: recognised commands cut out, malformed attempts left for the reader. */
export function stripExecBlocks(reply: unknown): string {
  if (typeof reply !== "string" || reply === "") return "";
  const { blocks } = parseExecBlocks(reply);
  let kept = "";
  let at = 0;
  for (const block of blocks) {
    kept += reply.slice(at, block.start);
    at = block.end;
  }
  kept += reply.slice(at);
  return kept.replace(/\n{3,}/g, "\n\n").trim();
}
