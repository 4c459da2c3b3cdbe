// What the explorer does to the file system, apart from the screen: the folder listing, the
// name rule, creating, importing files from the user's computer and uploading pictures.
// Every function answers a message (or nothing) instead of throwing, so the view only shows it.

import { SESSION_CHANGED } from "../../vfs/constants";
import { joinPath } from "../../vfs/paths";
import type { AnyNode } from "../../vfs/types";
import type { VirtualFileSystem } from "../../vfs/VirtualFileSystem";
import { HOST_FILE_LIMIT } from "../../foundation/limits";

export const NAME_RULE_TEXT = "Enter a name without slashes or control characters.";
export const NAME_TAKEN_TEXT = "A file or folder with that name already exists.";
export const IMPORT_TARGET_TEXT = "Import into a local workspace folder.";
export const IMPORT_COUNT_TEXT = "Choose between 1 and 50 files.";
export const IMPORT_TYPE_TEXT =
  "Choose text/code files or PNG/JPEG/GIF/WebP/ICO images. ZIP import is not available yet.";
export const IMPORT_IMAGE_LOCAL_TEXT = "Image imports require a desktop or mobile disk workspace.";
export const IMPORT_UNREADABLE_TEXT = "Unable to read selected file";
export const IMPORT_TOTAL_TEXT = "Import selection exceeds 16 MB; choose fewer files.";
export const IMPORT_APPEARED_TEXT = "A destination appeared while reading files; nothing imported.";
export const UPLOAD_EXISTS_TEXT = "A file with that name already exists.";
/** Why a write stopped when its destination was created after the checks. */
export const DESTINATION_TAKEN = "A file or folder with that name appeared meanwhile";

export const IMPORT_ACCEPT =
  ".html,.htm,.css,.js,.mjs,.cjs,.json,.txt,.md,.svg,.xml,.csv,.yaml,.yml,.toml,.png,.jpg,.jpeg,.gif,.webp,.ico";
export const UPLOAD_ACCEPT = ".png,.jpg,.jpeg,.gif,.webp,.ico";

export const MAX_IMPORT_FILES = 50;
export const MAX_IMPORT_FILE_BYTES = HOST_FILE_LIMIT;
export const MAX_IMPORT_TOTAL_BYTES = 16_777_216;
export const MAX_IMPORT_TEXT_CHARS = 2_000_000;

const TEXT_NAME = /\.(html|htm|css|js|mjs|cjs|json|txt|md|svg|xml|csv|yaml|yml|toml)$/i;
const IMAGE_NAME = /\.(png|jpg|jpeg|gif|webp|ico)$/i;
const CONTROL = /[\u0000-\u001f]/;

export const duplicateText = (name: string) => `${name}: duplicate, invalid, or already exists; nothing imported.`;
export const tooLargeText = (name: string) => `${name}: exceeds 4 MB.`;
export const textLimitText = (name: string) => `${name}: exceeds the 2 MB text editing limit.`;
export const stoppedText = (path: string, error: string) =>
  `Import stopped at ${path}: ${error}. Earlier files may have been imported.`;

/** A name that can stand for one entry of a folder. */
export function isValidName(name: string): boolean {
  return name !== "" && name !== "." && name !== ".." && !/[/\\]/.test(name) && !CONTROL.test(name);
}

export function parentPath(path: string): string {
  const cut = path.lastIndexOf("/");
  return cut <= 0 ? "/" : path.slice(0, cut);
}

export function entryName(path: string): string {
  return path === "/" ? "/" : path.slice(path.lastIndexOf("/") + 1);
}

export interface ListedEntry {
  name: string;
  path: string;
  node: AnyNode;
}

const collator = new Intl.Collator();

/** A folder's entries, folders first, then by name; hidden names only when asked for. */
export function listFolder(fs: VirtualFileSystem, folder: string, showHidden: boolean): ListedEntry[] {
  const listed = fs.ls(folder);
  if (listed.error !== undefined) return [];
  const entries: ListedEntry[] = [];
  for (const name of listed.result) {
    if (!showHidden && name.startsWith(".")) continue;
    const path = joinPath(folder, name);
    const node = fs.get(path);
    if (node) entries.push({ name, path, node });
  }
  return entries.sort((a, b) => {
    const dirs = Number(b.node.type === "dir") - Number(a.node.type === "dir");
    return dirs !== 0 ? dirs : collator.compare(a.name, b.name);
  });
}

/** A disk mount is the workspace folder on the user's disk. */
export function isDiskMount(fs: VirtualFileSystem, folder: string): boolean {
  return fs.mounts.owner(folder)?.provider.nativeDisk === true;
}

export interface CreateOutcome {
  error?: string;
  /** The new file, to open in a tab. */
  created?: string;
}

export async function createEntry(
  fs: VirtualFileSystem,
  folder: string,
  kind: "folder" | "file",
  rawName: string,
  initialText: string,
): Promise<CreateOutcome> {
  const name = rawName.trim();
  if (!isValidName(name)) return { error: NAME_RULE_TEXT };
  const path = joinPath(folder, name);
  if (fs.exists(path)) return { error: NAME_TAKEN_TEXT };
  const made =
    kind === "folder" ? await fs.mkdirAsync(path) : await fs.writeAsync(path, initialText, { createParents: false });
  if (made.error !== undefined) return { error: made.error };
  return kind === "file" ? { created: path } : {};
}

/** What the import needs of a chosen file (a browser File fits). */
export interface ChosenFile {
  readonly name: string;
  readonly size: number;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export interface ImportOutcome {
  error?: string;
  /** The one file imported, to open in a tab. */
  opened?: string;
}

class ImportFailure extends Error {}
const fail = (message: string): never => {
  throw new ImportFailure(message);
};
const messageOf = (err: unknown): string => (err instanceof Error ? err.message : String(err));

interface ReadyFile {
  path: string;
  text?: string;
  bytes?: Uint8Array;
}

/** Copies chosen files into a folder. Nothing is written until every file has been read and
 * checked; from then on each write creates its file and never replaces one. */
export async function importFiles(
  fs: VirtualFileSystem,
  folder: string,
  files: readonly ChosenFile[],
): Promise<ImportOutcome> {
  if (files.length === 0) return {};
  const generation = fs.mounts.generation;
  const checkSession = () => {
    if (fs.mounts.generation !== generation) fail(SESSION_CHANGED);
  };
  try {
    const mount = fs.mounts.owner(folder);
    if (mount && (!mount.provider.nativeDisk || mount.provider.readOnly)) fail(IMPORT_TARGET_TEXT);
    if (files.length > MAX_IMPORT_FILES) fail(IMPORT_COUNT_TEXT);

    const base = folder.endsWith("/") ? folder.slice(0, -1) : folder;
    const taken = new Set<string>();
    const ready: ReadyFile[] = [];
    let total = 0;
    for (const file of files) {
      checkSession();
      const name = file.name;
      const path = base + "/" + name;
      if (!isValidName(name) || taken.has(name) || fs.exists(path)) fail(duplicateText(name));
      taken.add(name);
      const isText = TEXT_NAME.test(name);
      if (!isText && !IMAGE_NAME.test(name)) fail(IMPORT_TYPE_TEXT);
      if (!isText && !mount) fail(IMPORT_IMAGE_LOCAL_TEXT);
      if (file.size > MAX_IMPORT_FILE_BYTES) fail(tooLargeText(name));
      let bytes: Uint8Array;
      try {
        bytes = new Uint8Array(await file.arrayBuffer());
      } catch (err) {
        bytes = fail((err instanceof Error && err.message) || IMPORT_UNREADABLE_TEXT);
      }
      checkSession();
      if (bytes.length > MAX_IMPORT_FILE_BYTES) fail(tooLargeText(name));
      total += bytes.length;
      if (total > MAX_IMPORT_TOTAL_BYTES) fail(IMPORT_TOTAL_TEXT);
      if (isText) {
        // Strict: a file that is not UTF-8 is refused rather than saved with replacement marks.
        const text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
        if (text.length > MAX_IMPORT_TEXT_CHARS) fail(textLimitText(name));
        ready.push({ path, text });
      } else {
        ready.push({ path, bytes });
      }
    }

    checkSession();
    if (ready.some((file) => fs.exists(file.path))) fail(IMPORT_APPEARED_TEXT);

    for (const file of ready) {
      checkSession();
      // The check and the start of the write run in one turn of the page's event loop, so no
      // shell line or agent step can create the file in between: the import creates, never replaces.
      if (fs.exists(file.path)) fail(stoppedText(file.path, DESTINATION_TAKEN));
      const written =
        file.text !== undefined
          ? await fs.writeAsync(file.path, file.text, { createParents: false })
          : await fs.writeBytes(file.path, file.bytes as Uint8Array);
      if (written.error !== undefined) fail(stoppedText(file.path, written.error));
    }
    return ready.length === 1 ? { opened: ready[0].path } : {};
  } catch (err) {
    return { error: messageOf(err) };
  }
}

/** Uploads one picture into a mounted folder; answers the message to show ("" on success). */
export async function uploadImage(
  fs: VirtualFileSystem,
  folder: string,
  file: ChosenFile,
): Promise<{ message: string; keepChoice?: boolean }> {
  // The chooser gives a bare name, but a name is still checked before it becomes a path in a store
  // of someone else's (the cloud website's paths are the service's).
  if (!isValidName(file.name)) return { message: NAME_RULE_TEXT };
  const path = joinPath(folder, file.name);
  if (fs.exists(path)) return { message: UPLOAD_EXISTS_TEXT, keepChoice: true };
  const generation = fs.mounts.generation;
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    if (fs.mounts.generation !== generation) return { message: SESSION_CHANGED };
    if (fs.exists(path)) return { message: UPLOAD_EXISTS_TEXT };
    const written = await fs.writeBytes(path, bytes);
    return { message: written.error ?? "" };
  } catch (err) {
    return { message: messageOf(err) || IMPORT_UNREADABLE_TEXT };
  }
}

/** Where the explorer goes when its folder is gone: the current directory, else home, else "/". */
export function fallbackFolder(fs: VirtualFileSystem): string {
  if (fs.get(fs.cwd)?.type === "dir") return fs.cwd;
  if (fs.get("/home/user")?.type === "dir") return "/home/user";
  return "/";
}
