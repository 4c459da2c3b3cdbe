// Checks on what a store answers, made before anything of it reaches a manifest. The mount
// table refuses a whole listing that it cannot hold; these checks let a provider tell a
// malformed answer (refused) from a name the page's tree cannot show (left out).

import { INVALID_ENTRY, INVALID_MANIFEST } from "../MountTable";
import { isImageName } from "../paths";
import type { ProviderEntry } from "../types";

const CONTROL_CHAR = /[\u0000-\u001f]/;

/** A name the page's tree can hold as one path part. */
export function isTreeName(name: string): boolean {
  return (
    name !== "" &&
    name !== "." &&
    name !== ".." &&
    !name.includes("/") &&
    !name.includes("\\") &&
    !CONTROL_CHAR.test(name)
  );
}

export function isByteCount(value: unknown): value is number {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0;
}

/** "image/" and the extension as the name writes it for image names, else plain text. */
export function mimeFor(name: string): string {
  return isImageName(name) ? "image/" + name.slice(name.lastIndexOf(".") + 1) : "text/plain";
}

/**
 * The entries of a store's listing with only the fields a manifest node may take from it:
 * `path`, `type`, and `mime`, `name` and `size` when they have the right form. Anything that
 * is not such a listing is refused with the mount table's own texts.
 */
export function checkedEntries(value: unknown): ProviderEntry[] {
  if (!Array.isArray(value)) throw new Error(INVALID_MANIFEST);
  return value.map((item: unknown) => {
    if (typeof item !== "object" || item === null) throw new Error(INVALID_ENTRY);
    const { path, type, mime, name, size } = item as Record<string, unknown>;
    if (typeof path !== "string") throw new Error(INVALID_ENTRY);
    if (type !== "dir" && type !== "file") throw new Error(INVALID_MANIFEST);
    if (mime !== undefined && typeof mime !== "string") throw new Error(INVALID_ENTRY);
    if (name !== undefined && typeof name !== "string") throw new Error(INVALID_ENTRY);
    if (size !== undefined && !isByteCount(size)) throw new Error(INVALID_ENTRY);
    const entry: ProviderEntry = { path, type };
    if (mime !== undefined) entry.mime = mime as string;
    if (name !== undefined) entry.name = name as string;
    if (size !== undefined) entry.size = size as number;
    return entry;
  });
}
