// Upkeep of the model's diary, DIARY.txt: a dated header when it is missing or empty, and a
// move into diary_archive when a new day has begun or the file has grown too large. The
// model writes the diary through its own commands; the page only creates and rotates it,
// and never at the cost of a note: a diary it cannot read is left alone, an archive never
// overwrites another, and a diary that changed while it was being archived is not reset.
import { isNativeFsMode } from "../../foundation/native";
import { WORKSPACE_ROOT } from "../../vfs/constants";
import { readWorkspaceFile, writeWorkspaceFile, type ReadAnswer, type WriteAnswer } from "../workspaceRouter";
import { joinPath } from "../../vfs/paths";
import { utf8Length } from "../../shell/helpers";
import { SESSION_CHANGED } from "../../vfs/constants";
import { vfs, type VirtualFileSystem } from "../../vfs/VirtualFileSystem";

export const DIARY_NAME = "DIARY.txt";
export const ARCHIVE_DIR = "diary_archive";
/** A diary of more bytes than this (as UTF-8) is archived. */
export const DIARY_SIZE_LIMIT = 51_200;

export const DIARY_CREATION_FAILED = "Diary creation failed";
export const DIARY_ARCHIVE_FAILED = "Diary archive write failed";
export const DIARY_RESET_FAILED = "Diary reset failed";
export const DIARY_UNREADABLE = "The diary exists but cannot be read, so it was left as it is: ";
export const ARCHIVE_FOLDER_FAILED = "Diary archive folder could not be created";
export const NO_FREE_ARCHIVE_NAME = "No free name for the diary archive";
export const WORKSPACE_NOT_MOUNTED = "The workspace was not mounted in time; the diary was not checked";
/** How long the upkeep waits for the desktop workspace to be mounted. */
export const MOUNT_WAIT_MS = 30_000;
const ARCHIVE_NAME_ATTEMPTS = 1000;

const TAG = "[DIARY]";
// The host's text for a file that is not there ends with the system's error number.
const HOST_MISSING = "(os error 2)";

export type RotationReason = "new_day" | "size";

export interface DiaryDeps {
  read(path: string): Promise<ReadAnswer>;
  write(path: string, content: string): Promise<WriteAnswer>;
  /** The page's file system: it tells which files exist and owns the mounts. */
  fs: VirtualFileSystem;
  /** Whether files go to the host (read again at every call). */
  nativeFs(): boolean;
  now(): Date;
  /** How long to wait for the workspace mount (default `MOUNT_WAIT_MS`). */
  mountWaitMs?: number;
}

export interface Diary {
  ensureDiary(): Promise<string>;
  rotateDiary(text?: string): Promise<boolean>;
}

const pad = (value: number, width: number) => String(value).padStart(width, "0");

/** A date as YYYY-MM-DD in the device's time zone. */
export function localDate(date: Date): string {
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1, 2)}-${pad(date.getDate(), 2)}`;
}

const isDigit = (code: number) => code >= 0x30 && code <= 0x39;

function dateAt(text: string, start: number): boolean {
  for (let i = 0; i < 10; i++) {
    const code = text.charCodeAt(start + i);
    if (i === 4 || i === 7 ? code !== 0x2d : !isDigit(code)) return false;
  }
  return true;
}

/** The date of the first line of the form "## YYYY-MM-DD…", blanks around it allowed. */
export function diaryHeaderDate(text: string): string | undefined {
  if (typeof text !== "string") return undefined;
  let start = 0;
  while (start <= text.length) {
    let end = text.indexOf("\n", start);
    if (end < 0) end = text.length;
    const line = text.slice(start, end).trim();
    if (line.startsWith("## ") && line.length >= 13 && dateAt(line, 3)) return line.slice(3, 13);
    start = end + 1;
  }
  return undefined;
}

export function freshDiary(date: string): string {
  return `## ${date}\n\n`;
}

/** Why the diary is due for the archive, if it is. A new day wins over the size. */
export function rotationReason(text: string, today: string): RotationReason | undefined {
  const header = diaryHeaderDate(text);
  if (header !== undefined && header !== today) return "new_day";
  if (utf8Length(text) > DIARY_SIZE_LIMIT) return "size";
  return undefined;
}

interface Place {
  diary: string;
  archiveDir: string;
  /** Whether a mount held the diary when the upkeep began, and the mount table's age then. */
  inMount: boolean;
  generation: number;
}

class RotationError extends Error {}

export function createDiary(deps: DiaryDeps): Diary {
  const { fs } = deps;

  // Which way a path goes: to the host in the native file mode unless a mount owns it,
  // otherwise through the page's file system. The shell's entry points route the same way.
  const throughPage = (path: string) => !deps.nativeFs() || fs.mounts.owner(path) !== undefined;

  function missing(path: string, answer: ReadAnswer): boolean {
    if (answer.error === null) return false;
    return throughPage(path) ? !fs.exists(path) : answer.error.trimEnd().endsWith(HOST_MISSING);
  }

  const workspaceMounted = () => fs.mounts.mounts.has(WORKSPACE_ROOT);

  // In the native file mode the host keeps the diary in the workspace folder, addressed
  // relative to it. Otherwise the model's diary is that same folder's file once the desktop
  // workspace is mounted; until then there is only the page's own storage, and a diary
  // there would be a second one the model never reads. So the upkeep waits for the mount.
  function placeOf(diary: string, archiveDir: string): Place {
    return { diary, archiveDir, inMount: fs.mounts.owner(diary) !== undefined, generation: fs.mounts.generation };
  }

  function locate(): Promise<Place> {
    if (deps.nativeFs()) return Promise.resolve(placeOf(DIARY_NAME, ARCHIVE_DIR));
    const here = () => placeOf(joinPath(WORKSPACE_ROOT, DIARY_NAME), joinPath(WORKSPACE_ROOT, ARCHIVE_DIR));
    if (workspaceMounted()) return Promise.resolve(here());
    // Bounded: a mount that never comes (no desktop host, a failed listing) must not hold
    // this upkeep, and every later one queued behind it, for good.
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        stop();
        reject(new Error(WORKSPACE_NOT_MOUNTED));
      }, deps.mountWaitMs ?? MOUNT_WAIT_MS);
      const stop = fs.subscribe(() => {
        if (!workspaceMounted()) return;
        stop();
        clearTimeout(timer);
        resolve(here());
      });
    });
  }

  // A mount replaced while the upkeep waited is another session's workspace (or none, and
  // the path would fall through to the page's own storage): nothing more is written.
  function stillThere(place: Place): void {
    if (place.inMount && fs.mounts.generation !== place.generation) throw new Error(SESSION_CHANGED);
  }

  async function taken(path: string): Promise<boolean> {
    if (throughPage(path)) return fs.exists(path);
    const answer = await deps.read(path);
    if (answer.error === null) return true;
    // Only "not there" frees a name: a file the host cannot read is still a file, and
    // writing blindly could replace an archive.
    return !missing(path, answer);
  }

  // An archive of the same name (two rotations for size on one day) is kept; the new one
  // gets the first free "-2", "-3", … name.
  async function archivePath(place: Place, stem: string): Promise<string> {
    for (let n = 1; n <= ARCHIVE_NAME_ATTEMPTS; n++) {
      const path = `${place.archiveDir}/${stem}${n === 1 ? "" : `-${n}`}.txt`;
      if (!(await taken(path))) return path;
    }
    // A host that answers every read with a failure of its own would otherwise keep us here.
    throw new RotationError(NO_FREE_ARCHIVE_NAME);
  }

  // A write into a mount never creates folders, so the archive folder is made first there.
  async function ensureArchiveDir(place: Place): Promise<void> {
    if (!throughPage(place.archiveDir) || fs.exists(place.archiveDir)) return;
    const made = await fs.mkdirAsync(place.archiveDir);
    if (made.error !== undefined && !fs.exists(place.archiveDir)) {
      throw new RotationError(made.error || ARCHIVE_FOLDER_FAILED);
    }
  }

  async function rotateAt(place: Place, given?: string): Promise<boolean> {
    let text = given;
    if (text === undefined) {
      const read = await deps.read(place.diary);
      if (read.error !== null) return false;
      text = read.content;
    }
    if (typeof text !== "string" || text === "") return false;

    const today = localDate(deps.now());
    const reason = rotationReason(text, today);
    if (!reason) return false;
    const header = diaryHeaderDate(text);

    try {
      const archive = await archivePath(place, header !== undefined ? `DIARY_${header}` : `DIARY_${today}_archive`);
      stillThere(place);
      await ensureArchiveDir(place);
      stillThere(place);
      const archived = await deps.write(archive, text);
      if (!archived.success) throw new RotationError(archived.error || DIARY_ARCHIVE_FAILED);

      // The model may have added a note since the text was read; a reset now would lose
      // it. The archive stays, and the next upkeep archives the newer diary beside it.
      const now = await deps.read(place.diary);
      if (now.error !== null || now.content !== text) {
        console.warn(`${TAG} Diary changed while it was archived to ${archive}; it was not reset`);
        return false;
      }
      stillThere(place);
      const reset = await deps.write(place.diary, freshDiary(today));
      if (!reset.success) throw new RotationError(reset.error || DIARY_RESET_FAILED);

      console.log(`${TAG} Rotated diary to ${archive} (reason: ${reason})`);
      return true;
    } catch (error) {
      console.error(`${TAG} Failed to rotate diary:`, error);
      return false;
    }
  }

  // One upkeep at a time: two of them could both find an archive name free, or both
  // decide the diary is missing.
  let queue: Promise<unknown> = Promise.resolve();
  function oneAtATime<T>(work: () => Promise<T>): Promise<T> {
    const run = queue.then(work, work);
    queue = run.catch(() => undefined);
    return run;
  }

  function rotateDiary(text?: string): Promise<boolean> {
    return oneAtATime(async () => {
      try {
        return await rotateAt(await locate(), text);
      } catch (error) {
        console.error(`${TAG} Failed to rotate diary:`, error);
        return false;
      }
    });
  }

  function ensureDiary(): Promise<string> {
    return oneAtATime(ensureNow);
  }

  async function ensureNow(): Promise<string> {
    const place = await locate();
    const first = await deps.read(place.diary);
    stillThere(place);
    if (first.error !== null && !missing(place.diary, first)) throw new Error(DIARY_UNREADABLE + first.error);

    if (first.error !== null || first.content === "") {
      const fresh = freshDiary(localDate(deps.now()));
      const written = await deps.write(place.diary, fresh);
      if (!written.success) throw new Error(written.error || DIARY_CREATION_FAILED);
      return fresh;
    }

    await rotateAt(place, first.content);
    const again = await deps.read(place.diary);
    return again.error === null ? again.content : first.content;
  }

  return { ensureDiary, rotateDiary };
}

const pageDiary = createDiary({
  read: readWorkspaceFile,
  write: writeWorkspaceFile,
  fs: vfs,
  nativeFs: isNativeFsMode,
  now: () => new Date(),
});

/** Creates the diary when it is missing or empty, rotating it first when it is due.
 * Resolves with the diary's text; rejects when a diary is needed but cannot be written,
 * or when the workspace it belongs in was not mounted in time. */
export const ensureDiary = (): Promise<string> => pageDiary.ensureDiary();

/** Archives the diary when it is due; true when it did. Never throws. */
export const rotateDiary = (text?: string): Promise<boolean> => pageDiary.rotateDiary(text);
