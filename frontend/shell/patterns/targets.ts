// Reading the files grep and sed work on: in order, a few reads ahead, and in batches sized
// for one trip to the matching worker.

import { isBinary, type ShellView } from "../view";
import { HOST_FILE_LIMIT } from "../../foundation/limits";

/** A target that holds bytes the text commands cannot read. */
export const UNDECODABLE = Symbol("undecodable");

const strictUtf8 = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });

/**
 * The text of a file, UNDECODABLE for an image node or bytes that are not UTF-8, or the read's
 * own failure thrown. The bytes are only fetched again after a failed text read, to tell a
 * decoding failure from a store that could not answer.
 */
export async function readTextOrSkip(view: ShellView, path: string): Promise<string | typeof UNDECODABLE> {
  const node = view.get(path);
  if (node && node.type === "file" && isBinary(node)) return UNDECODABLE;
  const answer = await view.catAsync(path);
  if (answer.error === undefined) return answer.result;
  const again = view.get(path);
  if (again && again.type === "file") {
    if (isBinary(again)) return UNDECODABLE;
    const bytes = await view.readBytes(path);
    if (bytes.error === undefined) {
      try {
        return strictUtf8.decode(bytes.result);
      } catch {
        return UNDECODABLE;
      }
    }
  }
  throw new Error(answer.error);
}

/** Reads run up to this many ahead of the one being used: a mounted read is a round trip to
 * the host, and over a folder of small files the trips, not the bytes, are what takes time. */
export const READS_IN_FLIGHT = 32;
/** ...as long as the files they fetch are known to hold no more than this many bytes together. */
export const BYTES_IN_FLIGHT = 16 * 1024 * 1024;
/** What a file of unknown size counts for: the most a mounted read answers. */
const UNKNOWN_SIZE = HOST_FILE_LIMIT;

/** The bytes a read of `path` will fetch from a store: a mounted file's listed size; nothing
 * for the local tree, which answers at once. */
export function readWeight(view: ShellView, path: string | undefined): number {
  if (path === undefined) return 0;
  const node = view.get(path);
  if (!node || node.type !== "file") return 0;
  if ("content" in node) return 0;
  return typeof node.size === "number" && node.size >= 0 ? node.size : UNKNOWN_SIZE;
}

export interface ReadAhead<T> {
  /** Reads in flight at most (default READS_IN_FLIGHT). */
  ahead?: number;
  /** The bytes an item's read fetches; together at most BYTES_IN_FLIGHT (default: none). */
  weight?: (item: T) => number;
}

/**
 * Reads every item in order with a bounded number, and bounded bytes, in flight; the next
 * item to use is always read, however large. Each value is handed to `use` before the next
 * one is awaited; `use` returning false stops the walk (reads already started are left to
 * settle unobserved).
 */
export async function readInOrder<T, V>(
  items: readonly T[],
  read: (item: T) => Promise<V>,
  use: (value: V, item: T, index: number) => Promise<boolean | void> | boolean | void,
  { ahead = READS_IN_FLIGHT, weight = () => 0 }: ReadAhead<T> = {},
): Promise<void> {
  const pending: Promise<V>[] = [];
  const weights: number[] = [];
  let started = 0;
  let bytes = 0;
  const startFrom = (next: number) => {
    for (; started < items.length && started < next + ahead; started++) {
      const w = weight(items[started]);
      if (started > next && bytes + w > BYTES_IN_FLIGHT) break;
      bytes += w;
      weights[started] = w;
      const promise = read(items[started]);
      // A later read may fail while an earlier failure is already ending the walk.
      promise.catch(() => {});
      pending[started] = promise;
    }
  };
  for (let i = 0; i < items.length; i++) {
    startFrom(i);
    const value = await pending[i];
    delete pending[i];
    bytes -= weights[i];
    if ((await use(value, items[i], i)) === false) return;
  }
}

/** Batches for one matching request: enough to amortise the trip, small enough to stop early. */
export const BATCH_CHARS = 2 * 1024 * 1024;
export const BATCH_ITEMS = 256;
