/**
 * The only static entry into the code tools: everything else is fetched on first use, so the
 * parsers and the formatter cost nothing until someone checks or formats a file.
 */
import type { ShellCommand } from "../command";
import type { ShellResult } from "../types";
import type { CodeToolName, CodeToolView } from "./runCodeTool";

export type CodeToolsModule = typeof import("./tools");

export const CODE_TOOL_NAMES: readonly CodeToolName[] = ["check", "format", "beautify", "edit"];

let loading: Promise<CodeToolsModule> | null = null;

export function loadCodeTools(): Promise<CodeToolsModule> {
  if (loading === null) {
    loading = import("./tools");
    // After a failed fetch (the network dropped, a stale build) the next use tries again.
    loading.catch(() => {
      loading = null;
    });
  }
  return loading;
}

/** Runs one code tool, loading the module first; a load failure rejects with the loader's message. */
export async function runCodeToolLazy(
  command: CodeToolName,
  words: string[],
  stdin: string,
  view: CodeToolView,
): Promise<ShellResult> {
  const tools = await loadCodeTools();
  return tools.runCodeTool(command, words, stdin, view);
}

/** The shell command for one code tool name, ready for the command table. */
export function codeToolCommand(name: CodeToolName): ShellCommand {
  return { name, run: ({ args, stdin, view }) => runCodeToolLazy(name, args, stdin, view) };
}
