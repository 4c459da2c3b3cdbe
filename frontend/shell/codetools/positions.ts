/** A position in a text: line and column from 1, columns in UTF-16 units. */
export interface Position {
  line: number;
  column: number;
}

/**
 * Turns offsets into positions for one text. Only a line feed starts a new line: the parsers
 * we use disagree about CR and U+2028, so every position is derived from an offset here rather
 * than taken from a parser's own line counting.
 */
export function makeLocator(text: string): (offset: number) => Position {
  let starts: number[] | null = null;
  return (offset: number) => {
    if (starts === null) {
      starts = [0];
      for (let i = text.indexOf("\n"); i !== -1; i = text.indexOf("\n", i + 1)) starts.push(i + 1);
    }
    const at = Math.max(0, Math.min(offset, text.length));
    // The last line start that is <= at.
    let lo = 0;
    let hi = starts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (starts[mid] <= at) lo = mid;
      else hi = mid - 1;
    }
    return { line: lo + 1, column: at - starts[lo] + 1 };
  };
}

/** The offset of a line and column counted with line feeds only (the inverse of makeLocator). */
export function offsetOf(text: string, line: number, column: number): number {
  let start = 0;
  for (let l = 1; l < line; l++) {
    const lf = text.indexOf("\n", start);
    if (lf === -1) return text.length;
    start = lf + 1;
  }
  return Math.min(text.length, start + Math.max(0, column - 1));
}
