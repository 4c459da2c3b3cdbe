// Reading the files grep and sed work on: in order, a few reads ahead, and in batches sized
// for one trip to the matching worker.

import { isBinary, type ShellView } from "../view";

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

/** Reads run this many ahead of the one being used (a mounted read is a round trip to the host). */
export const READS_IN_FLIGHT = 8;

/**
 * Reads every item in order with a bounded number in flight. Each value is handed to `use`
 * before the next one is awaited; `use` returning false stops the walk (reads already started
 * are left to settle unobserved).
 */
export async function readInOrder<T, V>(
  items: readonly T[],
  read: (item: T) => Promise<V>,
  use: (value: V, item: T, index: number) => Promise<boolean | void> | boolean | void,
): Promise<void> {
  const pending: Promise<V>[] = [];
  let started = 0;
  const startUpTo = (limit: number) => {
    for (; started < items.length && started < limit; started++) {
      const promise = read(items[started]);
      // A later read may fail while an earlier failure is already ending the walk.
      promise.catch(() => {});
      pending[started] = promise;
    }
  };
  for (let i = 0; i < items.length; i++) {
    startUpTo(i + READS_IN_FLIGHT);
    const value = await pending[i];
    delete pending[i];
    if ((await use(value, items[i], i)) === false) return;
  }
}

/** Batches for one matching request: enough to amortise the trip, small enough to stop early. */
export const BATCH_CHARS = 2 * 1024 * 1024;
export const BATCH_ITEMS = 256;
