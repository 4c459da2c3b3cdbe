import type { ShellResult } from "../types";
import { checkSource, fileTypeOf, type FileType } from "./check";
import { diagnosticText } from "./diagnosticText";
import { formatParsed } from "./format";
import { unsupportedOption } from "../options";

export type CodeToolName = "check" | "format" | "beautify" | "edit";

/** What the code tools need of the shell's guarded file-system view. */
export interface CodeToolView {
  catAsync(path: string): Promise<{ result?: unknown; error?: string }>;
  writeAsync(path: string, text: string, options?: { createParents?: boolean }): Promise<{ error?: string }>;
  mounts: {
    mounts: {
      values(): Iterable<{
        root: string;
        /** A disk workspace's `details` carry its folder's absolute path on disk as `path`. */
        provider: { nativeDisk?: boolean; details?: unknown };
      }>;
    };
  };
}

export const EDIT_USAGE = "usage: edit FILE --replace 'EXACT OLD TEXT' 'NEW TEXT' [--all]";
export const NO_MATCH = "No exact match; file unchanged. Read the current file before editing.";
export const manyMatches = (count: number) => `${count} matches; file unchanged. Use a unique larger context or --all.`;
export const CHANGED_WHILE_EDITING = "File changed while editing; nothing written.";
export const CHANGED_WHILE_FORMATTING = "File changed during formatting; nothing written.";
export const BAD_TYPE = "--type must be html, js, css or json";
export const WRITE_OR_CHECK = "choose --write or --check";
export const needFiles = (command: string) =>
  `${command}: supply filenames so the parser can identify HTML/JS/JSON/CSS`;

const TYPE_WORDS = new Map<string, FileType>([
  ["js", "javascript"],
  ["javascript", "javascript"],
  ["html", "html"],
  ["css", "css"],
  ["json", "json"],
]);

function normalizeAbsolute(path: string): string {
  const parts: string[] = [];
  for (const part of path.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") parts.pop();
    else parts.push(part);
  }
  return "/" + parts.join("/");
}

/**
 * The agent often names files by their real location on disk; a path at or below a mounted disk
 * workspace's folder is taken as the same place inside the mount. Comparison is by whole path
 * components, so a sibling folder whose name merely starts the same does not match.
 */
export function mapNativePath(path: string, view: CodeToolView): string {
  if (!path.startsWith("/")) return path;
  const wanted = normalizeAbsolute(path);
  for (const mount of view.mounts.mounts.values()) {
    if (!mount.provider.nativeDisk) continue;
    const details = mount.provider.details as { path?: unknown } | null | undefined;
    const native = details?.path;
    if (typeof native !== "string" || !native.startsWith("/")) continue;
    const folder = normalizeAbsolute(native);
    if (wanted === folder) return mount.root;
    if (wanted.startsWith(folder === "/" ? "/" : folder + "/")) {
      return mount.root + wanted.slice(folder === "/" ? 0 : folder.length);
    }
  }
  return path;
}

async function readText(view: CodeToolView, path: string): Promise<string> {
  const read = await view.catAsync(path);
  if (read.error !== undefined) throw new Error(read.error);
  return String(read.result ?? "");
}

async function writeText(view: CodeToolView, path: string, text: string): Promise<void> {
  const written = await view.writeAsync(path, text, { createParents: false });
  if (written.error !== undefined) throw new Error(written.error);
}

/** True when the file no longer holds `text` (a file that cannot be read any more has changed too). */
async function changedSince(view: CodeToolView, path: string, text: string): Promise<boolean> {
  try {
    return (await readText(view, path)) !== text;
  } catch {
    return true;
  }
}

async function runEdit(words: string[], view: CodeToolView): Promise<ShellResult> {
  const [file, flag, oldText, newText, all, ...extra] = words;
  const valid =
    words.length >= 4 &&
    flag === "--replace" &&
    oldText !== "" &&
    (all === undefined || all === "--all") &&
    extra.length === 0;
  if (!valid) throw new Error(EDIT_USAGE);
  const path = mapNativePath(file, view);
  const before = await readText(view, path);
  const pieces = before.split(oldText);
  const count = pieces.length - 1;
  if (count === 0) throw new Error(NO_MATCH);
  if (count > 1 && all !== "--all") throw new Error(manyMatches(count));
  // split/join: the new text is literal, "$&" and friends included.
  const after = pieces.join(newText);
  if (await changedSince(view, path, before)) throw new Error(CHANGED_WHILE_EDITING);
  await writeText(view, path, after);
  const noun = count === 1 ? "exact match" : "exact matches";
  return {
    stdout: `${file}: replaced ${count} ${noun}; saved. Run check to verify syntax.\n`,
    stderr: "",
    exitCode: 0,
  };
}

interface KeptFile {
  path: string;
  word: string;
  text: string;
  formatted: string;
}

async function runCheckOrFormat(command: string, words: string[], view: CodeToolView): Promise<ShellResult> {
  const formatting = command !== "check";
  let type: FileType | undefined;
  let write = false;
  let checkFormatting = false;
  const files: string[] = [];
  for (let k = 0; k < words.length; k++) {
    const word = words[k];
    if (word === "--type") {
      const chosen = TYPE_WORDS.get(words[++k] ?? "");
      if (!chosen) throw new Error(BAD_TYPE);
      type = chosen;
    } else if (formatting && (word === "-w" || word === "--write" || word === "-i")) {
      write = true;
    } else if (formatting && word === "--check") {
      checkFormatting = true;
    } else if (word.startsWith("-") && word !== "-") {
      throw new Error(unsupportedOption(word));
    } else {
      files.push(word);
    }
  }
  if (write && checkFormatting) throw new Error(WRITE_OR_CHECK);
  if (files.length === 0 || files.includes("-")) throw new Error(needFiles(command));

  const messages: string[] = [];
  const kept: KeptFile[] = [];
  let failed = false;
  for (const word of files) {
    const path = mapNativePath(word, view);
    const text = await readText(view, path);
    const diagnostics = checkSource(word, text, type);
    if (diagnostics.length > 0) {
      messages.push(diagnosticText(diagnostics, text));
      failed = true;
      continue;
    }
    if (!formatting) {
      messages.push(`${word}: syntax OK (parsed only; runtime behavior was not tested).`);
      continue;
    }
    // checkSource found a type, so the formatter has one too.
    const formatted = await formatParsed(text, (type ?? fileTypeOf(word))!);
    if (checkFormatting) {
      if (formatted === text) messages.push(`${word}: formatted`);
      else {
        messages.push(`${word}: needs formatting`);
        failed = true;
      }
    } else {
      kept.push({ path, word, text, formatted });
    }
  }

  if (write) {
    if (!failed) {
      // Every file is confirmed unchanged before the first write, so a save made by someone
      // else while we formatted is never overwritten.
      for (const file of kept) {
        if (await changedSince(view, file.path, file.text)) throw new Error(CHANGED_WHILE_FORMATTING);
      }
      for (const file of kept) {
        if (file.formatted !== file.text) await writeText(view, file.path, file.formatted);
      }
      for (const file of kept) messages.push(`${file.word}: formatted and saved.`);
    }
  } else {
    for (const file of kept) messages.push(file.formatted);
  }
  return { stdout: messages.join("\n") + "\n", stderr: "", exitCode: failed ? 1 : 0 };
}

/**
 * The shell side of check, format, beautify and edit. Standard input is not used: the tools
 * need file names to know the language. Usage errors, unreadable files and refusals are thrown;
 * syntax errors are reported on standard output with exit code 1.
 */
export async function runCodeTool(
  command: CodeToolName,
  words: string[],
  _stdin: string,
  view: CodeToolView,
): Promise<ShellResult> {
  if (command === "edit") return runEdit(words, view);
  return runCheckOrFormat(command, words, view);
}
