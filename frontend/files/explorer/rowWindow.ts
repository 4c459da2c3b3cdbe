// Which rows of a long folder listing are in the document. A folder of thousands of entries
// would otherwise cost thousands of rows to build, style and lay out before anything shows;
// only the rows near the visible part of the list are made, and two spacers stand for the rest
// so the scroll bar keeps the list's full height.

/** Lists up to this many rows are rendered whole: the window only pays off for long ones. */
export const WINDOW_MIN_ROWS = 200;
/** Rows rendered before the list's position on screen is known. */
export const FIRST_ROWS = 60;
/** Pixels rendered beyond each edge of the visible part, so a short scroll or a Tab to the
 * next row finds it already there. */
export const OVERSCAN_PX = 480;

export interface RowWindow {
  /** First row rendered. */
  start: number;
  /** One past the last row rendered. */
  end: number;
  /** Height of the rows above the window. */
  before: number;
  /** Height of the rows below it. */
  after: number;
}

/** Offsets of each row's top, and the total height as the last item. */
export function rowOffsets(count: number, heightOf: (index: number) => number): Float64Array {
  const offsets = new Float64Array(count + 1);
  for (let i = 0; i < count; i++) offsets[i + 1] = offsets[i] + heightOf(i);
  return offsets;
}

/** The first index i of `offsets` at which `below(offsets[i])` holds (offsets only grow). */
function search(offsets: Float64Array, from: number, below: (y: number) => boolean): number {
  let lo = from;
  let hi = offsets.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (below(offsets[mid])) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/**
 * The rows that meet the band from `top` to `bottom` (in the list's own coordinates, so `top`
 * is negative while the list starts below the visible part), widened by `overscan` on each
 * side. A band that misses the list entirely still keeps one row at the nearer end, so the
 * list never renders empty.
 */
export function rowWindow(offsets: Float64Array, top: number, bottom: number, overscan = OVERSCAN_PX): RowWindow {
  const count = offsets.length - 1;
  const total = offsets[count];
  if (count === 0) return { start: 0, end: 0, before: 0, after: 0 };
  const from = top - overscan;
  const to = bottom + overscan;
  // From the first row that ends below the band's top to the last row that starts above its bottom.
  let start = Math.min(search(offsets, 1, (y) => y > from) - 1, count - 1);
  let end = search(offsets, 0, (y) => y >= to);
  end = Math.min(Math.max(end, start + 1), count);
  start = Math.max(0, Math.min(start, end - 1));
  return { start, end, before: offsets[start], after: total - offsets[end] };
}

export const sameWindow = (a: RowWindow, b: RowWindow) =>
  a.start === b.start && a.end === b.end && a.before === b.before && a.after === b.after;
