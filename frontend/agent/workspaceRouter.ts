// The page's one switch between the host and the page for shell lines and text files: the
// agent and the file views call these four functions and never decide the route themselves.
// Every answer is a plain record; nothing here throws.
import { messageOf } from "../foundation/errors";
import { exposeOnDebugPage } from "../foundation/debug";
import { getPlatformInfo, isNativeFsMode, isNativeShellMode } from "../foundation/native";
import { callNative } from "../foundation/nativeCommands";
import { SESSION_CHANGED, WORKSPACE_ROOT } from "../vfs/constants";
import { vfs, type VirtualFileSystem } from "../vfs/VirtualFileSystem";
import { runVirtualShellOn } from "../shell/executor";
import { createHttpTransport } from "../shell/net/transport";
import { parseCommandLine } from "../shell/parser";
import type { ShellResult } from "../shell/types";

const TAG = "[ShellAPI]";
export const VIRTUAL_MODE_LABEL = "VFS (Sandbox)";
export const NATIVE_MODE_LABEL = "Native (host shell)";
export const DEFAULT_NATIVE_TIMEOUT = 30;

const CODE_TOOLS = new Set(["check", "format", "beautify", "edit"]);
// "/chat_logs" as a path of its own: after the start, a blank or a quote, and before a "/",
// a blank, a quote or the end. "xchat_logs" or "/tmp/chat_logs2" do not name it.
const CHAT_LOGS = /(?:^|[\s'"])\/chat_logs(?=$|[/\s'"])/;

export interface ShellCommandOptions {
  /** Seconds; 0 or none means the default of each path. */
  timeout?: number;
}
export interface ReadAnswer {
  content: string;
  error: string | null;
}
export interface WriteAnswer {
  success: boolean;
  error: string | null;
}

/** A line the shell's grammar refuses cannot be running a code tool. */
export function usesCodeTools(line: string): boolean {
  try {
    return parseCommandLine(line).some((entry) => entry.pipeline.some((command) => CODE_TOOLS.has(command.args[0])));
  } catch {
    return false;
  }
}

export function namesChatLogs(line: string): boolean {
  return CHAT_LOGS.test(line);
}

/** Whether the line goes to the host; the settings are read again on every call. */
export function runsNatively(line: string): boolean {
  return isNativeShellMode() && !usesCodeTools(line) && !namesChatLogs(line);
}

export interface EntryPoints {
  runShellCommand(line: string, options?: ShellCommandOptions): Promise<ShellResult>;
  readWorkspaceFile(path: string): Promise<ReadAnswer>;
  writeWorkspaceFile(path: string, content: string): Promise<WriteAnswer>;
  appendWorkspaceFile(path: string, content: string): Promise<WriteAnswer>;
}

/** The entry points over one file system (the page's own below; tests bring theirs). */
export function createEntryPoints(fs: VirtualFileSystem): EntryPoints {
  // Writes and appends to one path run one after the other: an append is a read and a write
  // across waits, and two of them overlapping (the diary and the user) would lose one.
  const queues = new Map<string, Promise<unknown>>();
  function serialised<T>(key: string, work: () => Promise<T>): Promise<T> {
    const previous = queues.get(key) ?? Promise.resolve();
    const result = previous.then(work, work);
    const tail = result.then(
      () => undefined,
      () => undefined,
    );
    queues.set(key, tail);
    void tail.then(() => {
      if (queues.get(key) === tail) queues.delete(key);
    });
    return result;
  }

  const onHost = (path: string) => isNativeFsMode() && !fs.mounts.owner(path);
  const queueKey = (path: string, host: boolean) => (host ? `host:${path}` : `vfs:${fs.path(path)}`);

  async function runShellCommand(line: string, options: ShellCommandOptions = {}): Promise<ShellResult> {
    const native = runsNatively(line);
    console.log(`${TAG} Executing:`, line, `(${native ? NATIVE_MODE_LABEL : VIRTUAL_MODE_LABEL})`);
    if (!native) {
      const result = await runVirtualShellOn(fs, line, {
        httpRequest: createHttpTransport(getPlatformInfo()),
        // The same budget the host would apply, so a line cannot hold the agent for hours.
        timeout: options.timeout,
      });
      console.log(`${TAG} Result:`, result);
      return result;
    }
    let result: ShellResult;
    try {
      result = await callNative("exec_command", {
        cmd: line,
        timeout: options.timeout || DEFAULT_NATIVE_TIMEOUT,
      });
    } catch (error) {
      console.error(`${TAG} Native command failed:`, error);
      return { stdout: "", stderr: messageOf(error), exitCode: 1 };
    }
    console.log(`${TAG} Result:`, result);
    // The command may have changed the workspace folder; the next command must see that.
    try {
      await fs.mounts.refresh(WORKSPACE_ROOT);
    } catch (error) {
      console.warn(`Workspace refresh failed: ${messageOf(error)}`);
    }
    return result;
  }

  async function readWorkspaceFile(path: string): Promise<ReadAnswer> {
    console.log(`${TAG} Reading:`, path);
    if (onHost(path)) {
      try {
        // Read as unknown: an older host answered the bare text.
        const answer: unknown = await callNative("read_file", { path });
        const content =
          answer !== null && typeof answer === "object" ? (answer as { content?: unknown }).content : answer;
        return { content: content === undefined || content === null ? "" : String(content), error: null };
      } catch (error) {
        return { content: "", error: messageOf(error) };
      }
    }
    const read = await fs.catAsync(path);
    return { content: read.result ?? "", error: read.error ?? null };
  }

  async function hostWrite(command: "write_file" | "append_file", path: string, content: string): Promise<WriteAnswer> {
    try {
      await callNative(command, { path, content });
      return { success: true, error: null };
    } catch (error) {
      return { success: false, error: messageOf(error) };
    }
  }

  async function pageWrite(path: string, content: string): Promise<WriteAnswer> {
    const written = await fs.writeAsync(path, content);
    return written.error === undefined ? { success: true, error: null } : { success: false, error: written.error };
  }

  function writeWorkspaceFile(path: string, content: string): Promise<WriteAnswer> {
    console.log(`${TAG} Writing:`, path);
    const host = onHost(path);
    return serialised(queueKey(path, host), () =>
      host ? hostWrite("write_file", path, content) : pageWrite(path, content),
    );
  }

  function appendWorkspaceFile(path: string, content: string): Promise<WriteAnswer> {
    console.log(`${TAG} Appending:`, path);
    const host = onHost(path);
    return serialised(queueKey(path, host), async () => {
      if (host) return hostWrite("append_file", path, content);
      const generation = fs.mounts.generation;
      const read = await fs.catAsync(path);
      if (fs.mounts.generation !== generation) return { success: false, error: SESSION_CHANGED };
      if (read.error !== undefined && fs.exists(path)) return { success: false, error: read.error };
      return pageWrite(path, (read.result ?? "") + content);
    });
  }

  return { runShellCommand, readWorkspaceFile, writeWorkspaceFile, appendWorkspaceFile };
}

const pageEntryPoints = createEntryPoints(vfs);
export const { runShellCommand, readWorkspaceFile, writeWorkspaceFile, appendWorkspaceFile } = pageEntryPoints;

/**
 * With "?debug=true" in the page address the entry points are reachable from the developer
 * console and the end-to-end tests, like the page's other debug tools. They give a script in
 * the page nothing it could not already do through the host's injected objects.
 */
export function exposeShellDebugTools(): void {
  exposeOnDebugPage("__OSTRILON_SHELL_DEBUG__", { ...pageEntryPoints });
}
