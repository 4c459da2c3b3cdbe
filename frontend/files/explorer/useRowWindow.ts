// The React side of the row window: follows the scroll position of the list's scrolling
// container and the heights of the rows it has rendered (a row grows when its folder is
// expanded), and tells the list which entries to render.

import { useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { FIRST_ROWS, rowOffsets, rowWindow, sameWindow, WINDOW_MIN_ROWS, type RowWindow } from "./rowWindow";

/** The height a row is taken to have until one has been measured. */
const GUESSED_ROW_PX = 26;

interface Band {
  top: number;
  bottom: number;
}

function scrollerOf(element: HTMLElement): HTMLElement | null {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const { overflowY } = getComputedStyle(node);
    if (overflowY === "auto" || overflowY === "scroll") return node;
  }
  return null;
}

const gapOf = (element: HTMLElement) => parseFloat(getComputedStyle(element).rowGap) || 0;

/**
 * The entries of `keys` to render into `list`, laid out `perRow` to a row (a grid of tiles) or
 * one to a row. Short lists are rendered whole. The list's vertical padding is set here to the
 * height of the rows left out above and below, so it keeps its full height without
 * placeholders. The window answered is in entries: `start` and `end` index `keys`.
 */
export function useRowWindow(list: RefObject<HTMLElement>, keys: readonly string[], perRow = 1): RowWindow {
  const count = keys.length;
  const windowed = count > WINDOW_MIN_ROWS;
  const rows = Math.ceil(count / perRow);
  const heights = useRef(new Map<string, number>());
  const typical = useRef(0);
  const [measured, setMeasured] = useState(0);
  const [band, setBand] = useState<Band | null>(null);

  const offsets = useMemo(
    () =>
      windowed
        ? rowOffsets(rows, (r) => heights.current.get(keys[r * perRow]) ?? (typical.current || GUESSED_ROW_PX))
        : new Float64Array(0),
    // `measured` stands for the heights map, which changes in place.
    [windowed, rows, perRow, keys, measured],
  );

  /** The window in rows. */
  const current = useMemo<RowWindow>(() => {
    if (!windowed) return { start: 0, end: rows, before: 0, after: 0 };
    if (band) return rowWindow(offsets, band.top, band.bottom);
    const end = Math.min(rows, Math.ceil(FIRST_ROWS / perRow));
    return { start: 0, end, before: 0, after: offsets[rows] - offsets[end] };
  }, [windowed, rows, perRow, offsets, band]);
  const latest = useRef({ current, offsets, keys, perRow });
  latest.current = { current, offsets, keys, perRow };

  // Records the heights of the rows now in the document; true when one differs.
  const measure = useRef(() => {
    const element = list.current;
    if (!element) return false;
    const { current: shown, keys: shownKeys, perRow: across } = latest.current;
    const children = element.children;
    const gap = across > 1 ? gapOf(element) : 0;
    let changed = false;
    for (let r = shown.start; r < shown.end; r++) {
      let height = 0;
      for (let k = 0; k < across; k++) {
        const child = children[(r - shown.start) * across + k] as HTMLElement | undefined;
        if (child) height = Math.max(height, child.offsetHeight);
      }
      if (height <= 0) continue;
      height += gap;
      const key = shownKeys[r * across];
      // Rows not yet measured are taken to be as short as the shortest one seen (an
      // expanded folder is no measure of its neighbours).
      if (typical.current === 0 || height < typical.current) {
        typical.current = height;
        changed = true;
      }
      if (heights.current.get(key) !== height) {
        heights.current.set(key, height);
        changed = true;
      }
    }
    return changed;
  }).current;

  // After every render: keep the spacing padding in step and record the rows' heights.
  useLayoutEffect(() => {
    const element = list.current;
    if (!element) return;
    if (!windowed) {
      element.style.removeProperty("padding-top");
      element.style.removeProperty("padding-bottom");
      return;
    }
    element.style.paddingTop = `${current.before}px`;
    element.style.paddingBottom = `${current.after}px`;
    if (measure()) setMeasured((n) => n + 1);
  });

  // Follow the scrolling container, the window's size, and rows that change height without
  // this list rendering again (a folder inside it expands).
  useLayoutEffect(() => {
    const element = list.current;
    if (!element || !windowed) return;
    const scroller = scrollerOf(element);
    let frame = 0;
    const follow = () => {
      frame = 0;
      const box = element.getBoundingClientRect();
      const view = scroller ? scroller.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
      const next = { top: view.top - box.top, bottom: view.bottom - box.top };
      if (!sameWindow(rowWindow(latest.current.offsets, next.top, next.bottom), latest.current.current)) setBand(next);
    };
    const later = () => {
      if (frame === 0) frame = requestAnimationFrame(follow);
    };
    follow();
    const target: EventTarget = scroller ?? window;
    target.addEventListener("scroll", later, { passive: true });
    window.addEventListener("resize", later);
    const resizes =
      typeof ResizeObserver === "function"
        ? new ResizeObserver(() => {
            if (measure()) setMeasured((n) => n + 1);
            later();
          })
        : null;
    resizes?.observe(element);
    return () => {
      if (frame !== 0) cancelAnimationFrame(frame);
      target.removeEventListener("scroll", later);
      window.removeEventListener("resize", later);
      resizes?.disconnect();
    };
  }, [list, windowed, measure]);

  return useMemo(
    () => ({
      start: current.start * perRow,
      end: Math.min(count, current.end * perRow),
      before: current.before,
      after: current.after,
    }),
    [current, perRow, count],
  );
}

/** How many tiles a grid lays out across, from its resolved column tracks; 1 until it has them. */
export function useGridColumns(grid: RefObject<HTMLElement>): number {
  const [columns, setColumns] = useState(1);
  useLayoutEffect(() => {
    const element = grid.current;
    if (!element) return;
    const read = () => {
      const tracks = getComputedStyle(element)
        .gridTemplateColumns.split(" ")
        .filter((t) => t.endsWith("px"));
      setColumns(Math.max(1, tracks.length));
    };
    read();
    const resizes = typeof ResizeObserver === "function" ? new ResizeObserver(read) : null;
    resizes?.observe(element);
    return () => resizes?.disconnect();
  }, [grid]);
  return columns;
}
