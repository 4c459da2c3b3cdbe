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

// The characters String.prototype.trim removes, so "white space" means one thing throughout
// the grammar, tested by code so the scan allocates nothing.
function isWhite(text: string, i: number): boolean {
  const c = text.charCodeAt(i);
  if (c <= 32) return c === 32 || (c >= 9 && c <= 13);
  if (c < 160) return false;
  return (
    c === 160 ||
    c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 ||
    c === 0x2029 ||
    c === 0x202f ||
    c === 0x205f ||
    c === 0x3000 ||
    c === 0xfeff
  );
}

// The fence scan works on line starts and indices alone: a reply of many short lines costs
// a few character reads per line and no allocation.

/** The index of a fence character after up to three blanks at a line start, or -1. */
function fenceCharAt(text: string, lineStart: number): number {
  let i = lineStart;
  while (i - lineStart < 3 && text.charCodeAt(i) === BLANK) i++;
  const c = text.charCodeAt(i);
  return c === BACKTICK || c === TILDE ? i : -1;
}

/** Just past the run of `char` starting at `i` (reading past the end gives NaN, no match). */
function runEnd(text: string, i: number, char: number): number {
  while (text.charCodeAt(i) === char) i++;
  return i;
}

function nextLineStart(text: string, i: number): number {
  const feed = text.indexOf("\n", i);
  return feed === -1 ? text.length : feed + 1;
}

/** The end of a line's content: before its line feed, and before a carriage return right before it. */
function contentEnd(text: string, i: number): number {
  const feed = text.indexOf("\n", i);
  if (feed === -1) return text.length;
  return text.charCodeAt(feed - 1) === CR && feed - 1 >= i ? feed - 1 : feed;
}

/** Whether only blanks or tabs follow `i` up to the end of its line. */
function onlyBlanksToLineEnd(text: string, i: number): boolean {
  for (; ; i++) {
    const c = text.charCodeAt(i);
    if (c === BLANK || c === TAB) continue;
    return Number.isNaN(c) || c === LF || (c === CR && text.charCodeAt(i + 1) === LF);
  }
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
    const runStart = fenceCharAt(text, at);
    const char = runStart === -1 ? 0 : text.charCodeAt(runStart);
    const runStop = runStart === -1 ? -1 : runEnd(text, runStart, char);
    if (runStart === -1 || runStop - runStart < 3) {
      at = nextLineStart(text, at);
      continue;
    }
    const length = runStop - runStart;
    const info = text.slice(runStop, contentEnd(text, runStop)).trim();
    const contentStart = nextLineStart(text, runStop);
    let closingStart = -1;
    for (let line = contentStart; line < text.length; line = nextLineStart(text, line)) {
      const closeRun = fenceCharAt(text, line);
      if (closeRun === -1 || text.charCodeAt(closeRun) !== char) continue;
      const closeStop = runEnd(text, closeRun, char);
      if (closeStop - closeRun >= length && onlyBlanksToLineEnd(text, closeStop)) {
        closingStart = line;
        break;
      }
    }
    const end = closingStart === -1 ? text.length : contentEnd(text, closingStart);
    spans.push({ start: at, end });
    if (info === "exec") {
      if (closingStart === -1) {
        errors.push(EXEC_UNCLOSED_FENCE);
      } else {
        const command = text.slice(contentStart, closingStart).trim();
        if (command) blocks.push({ command, start: at, end });
        else errors.push(EXEC_EMPTY_FENCE);
      }
    }
    // An unclosed fence runs to the end of the text, so this ends the pass.
    at = closingStart === -1 ? text.length : nextLineStart(text, closingStart);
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
 * Each ")" names the one run that could close before it, so the search hops from ")" to ")"
 * and reads back over the blanks and the run; those never reach past the previous ")".
 * `from` follows a whole opening run, so no closing run can reach back into it.
 */
function findInlineClose(text: string, from: number, length: number): { run: number; paren: number } | null {
  for (let paren = text.indexOf(")", from); paren !== -1; paren = text.indexOf(")", paren + 1)) {
    let last = paren - 1;
    while (last >= from && (text.charCodeAt(last) === BLANK || text.charCodeAt(last) === TAB)) last--;
    let before = last;
    while (before >= from && text.charCodeAt(before) === BACKTICK) before--;
    if (last - before === length) return { run: before + 1, paren };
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
    const commandStart = runEnd(text, after, BACKTICK);
    if (commandStart === after) {
      errors.push(EXEC_INLINE_NO_BACKTICK);
      search = after;
      continue;
    }
    const close = findInlineClose(text, commandStart, commandStart - after);
    if (!close) {
      // Everything after an unclosed form would be read relative to a guess; stop here.
      errors.push(EXEC_INLINE_UNCLOSED);
      return;
    }
    const command = text.slice(commandStart, close.run);
    const fenceInside = firstStartAtOrAfter(spans, commandStart);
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
