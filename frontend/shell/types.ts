/** What every command and every whole line answers. */
export interface ShellResult {
  stdout: string;
  stderr: string;
  exitCode: number;
}

export type Redirect = { op: ">" | ">>" | "<"; path: string } | { op: "<<"; text: string };

export interface ParsedCommand {
  args: string[];
  redirects: Redirect[];
}

export type Condition = ";" | "&&" | "||";

export interface CommandListEntry {
  condition: Condition;
  pipeline: ParsedCommand[];
}

export type CommandList = CommandListEntry[];

/** Arguments of one HTTP exchange made by `curl` (the transport lives with the network code). */
export interface HttpRequestArgs {
  url: string;
  method?: string;
  headers?: Record<string, string>;
  timeoutMs?: number;
  followRedirects?: boolean;
  /** Cancels the exchange (the shell line ran out of time); its reason becomes the failure. */
  signal?: AbortSignal;
}

export interface HttpTextResponse {
  status: number;
  statusText: string;
  headers: Record<string, string>;
  body: string;
  /** Set when the body held bytes that are not UTF-8 and were replaced in `body`. */
  lossy?: boolean;
}

export type HttpRequest = (args: HttpRequestArgs) => Promise<HttpTextResponse>;

export interface ShellOptions {
  /** The HTTP transport that `curl` uses. */
  httpRequest?: HttpRequest;
  /** Wall-clock budget of the whole line, in seconds (300 when absent or 0). */
  timeout?: number;
  /** Set by the executor: aborted when the line's time budget runs out, so waits can stop early. */
  signal?: AbortSignal;
}

export const ok = (stdout = ""): ShellResult => ({ stdout, stderr: "", exitCode: 0 });
