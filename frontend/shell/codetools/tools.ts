/**
 * Code tools: syntax checking, formatting and exact-text editing of web sources.
 *
 * This module pulls in acorn, postcss and parse5 (and, on first format, prettier), so it is never
 * imported statically: load it through `./load` (`loadCodeTools()` / `runCodeToolLazy(...)`), which
 * does `await import("./tools")` and so keeps it, and prettier, in chunks of their own.
 *
 * Shell entry points (one per command name; the executor passes the words after the name):
 *
 *   runCodeTool(command: "check" | "format" | "beautify" | "edit",
 *               words: string[], stdin: string, view: CodeToolView): Promise<ShellResult>
 *
 * For the command table (shell/commands/codeTools.ts) `./load` also offers ready ShellCommands:
 *
 *   import { codeToolCommand } from "../codetools/load";
 *   export const check = codeToolCommand("check");   // likewise format, beautify, edit
 *
 * `view` is the shell's guarded file-system view (catAsync, writeAsync and `mounts`, the mount
 * table). Usage errors, unreadable files, edit refusals and changed-file refusals reject with an
 * Error whose message is the text to show (exit code 1); syntax errors resolve with exit code 1
 * and the diagnostics on standard output. From the shell's static code:
 *
 *   import { runCodeToolLazy } from "./codetools/load";
 *   check:    (words, stdin, view) => runCodeToolLazy("check", words, stdin, view)
 *   format:   (words, stdin, view) => runCodeToolLazy("format", words, stdin, view)
 *   beautify: (words, stdin, view) => runCodeToolLazy("beautify", words, stdin, view)
 *   edit:     (words, stdin, view) => runCodeToolLazy("edit", words, stdin, view)
 *
 * Editor entry points: checkSource(path, text, type?) → Diagnostic[];
 * diagnosticText(diagnostics, text) → string; formatSource(path, text, type?) → Promise<string>
 * (rejects with the diagnosticText when the source does not parse, or with prettier's message).
 */

export { checkSource, fileTypeOf, MAX_CHECK_LENGTH, type Diagnostic, type FileType } from "./check";
export { diagnosticText } from "./diagnosticText";
export { formatSource } from "./format";
export { runCodeTool, mapNativePath, type CodeToolName, type CodeToolView } from "./runCodeTool";
