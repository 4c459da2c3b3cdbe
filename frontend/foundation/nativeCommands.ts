// The host's command table as the page sees it: each command's name, the record
// of named arguments it takes and the answer it gives. Callers go through
// `callNative`, so a misspelt name or a wrong argument is a type error here
// rather than a "not found" or "invalid args" from the host at run time.
import { invokeNative } from "./native";

/** One byte a number from 0 to 255; byte contents travel as arrays of them. */
export type ByteArray = number[];

/** The answer of `exec_command`: what every shell line answers. */
export interface ExecAnswer {
  exitCode: number;
  stderr: string;
  stdout: string;
}

/** The answer of `read_file`. */
export interface ReadFileAnswer {
  content: string;
  error: string | null;
}

/** The answer of `write_file` and `append_file`. */
export interface WriteFileAnswer {
  error: string | null;
  success: boolean;
}

/** `workspace_io` "info": the folder and the name of the system's file manager. */
export interface WorkspaceInfo {
  fileManager: string;
  path: string;
}

/** One entry of a `workspace_io` "list" answer. */
export interface WorkspaceEntry {
  name: string;
  size: number;
  type: "dir" | "file";
}

export type WorkspaceOperation = "info" | "list" | "read" | "write" | "mkdir" | "remove";

export interface WorkspaceIoArgs {
  operation: WorkspaceOperation;
  path?: string;
  bytes?: ByteArray;
  recursive?: boolean;
}

/** "info" answers a `WorkspaceInfo`, "list" entries, "read" bytes, the others null. */
export type WorkspaceIoAnswer = WorkspaceInfo | WorkspaceEntry[] | ByteArray | null;

export interface ServerConfig {
  server_url: string;
  server_port: number;
}

type NoArgs = Record<string, never>;

/** Name → argument record → answer, as the host's dispatcher decodes and answers them. */
export interface NativeCommands {
  workspace_io: { args: WorkspaceIoArgs; answer: WorkspaceIoAnswer };
  exec_command: { args: { cmd: string; timeout?: number }; answer: ExecAnswer };
  read_file: { args: { path: string }; answer: ReadFileAnswer };
  write_file: { args: { path: string; content: string }; answer: WriteFileAnswer };
  append_file: { args: { path: string; content: string }; answer: WriteFileAnswer };
  get_workspace_path: { args: NoArgs; answer: string };
  export_file: { args: { name: string; bytes: ByteArray }; answer: boolean };
  reveal_workspace: { args: NoArgs; answer: null };
  check_connection: { args: NoArgs; answer: boolean };
  send_message: { args: { message: string }; answer: string };
  start_backend: { args: NoArgs; answer: null };
  stop_backend: { args: NoArgs; answer: null };
  set_server_config: { args: { url: string; port: number }; answer: null };
  get_server_config: { args: NoArgs; answer: ServerConfig };
}

export type NativeCommandName = keyof NativeCommands;

/**
 * Calls one of the host's commands. Resolves with its answer; rejects with the
 * host's error text (a string, as the host wrote it).
 */
export function callNative<Name extends NativeCommandName>(
  name: Name,
  ...args: NativeCommands[Name]["args"] extends NoArgs ? [] : [NativeCommands[Name]["args"]]
): Promise<NativeCommands[Name]["answer"]> {
  const record = (args[0] ?? {}) as Record<string, unknown>;
  return invokeNative<NativeCommands[Name]["answer"]>(name, record);
}
