import { CommandFailure, type ShellCommand } from "../command";
import { success, writeFile } from "../helpers";
import { checkUrl } from "../net/httpRequest";
import type { OptionSpec, ParsedOptions, ValuedOption } from "../options";

/** Shown at the end of the full help text. */
export const CURL_USAGE =
  "curl [-fsSL] [-I|--head] [-H header] [--max-time seconds] [-o file] URL (GET/HEAD text, desktop/extension; 1 MiB max, 5 redirects with -L)";

export const CURL_ERRORS = {
  requiresValue: (option: string) => `curl: ${option} requires a value`,
  maxTime: "curl: --max-time must be greater than 0 and at most 60 seconds",
  expectedHeader: "curl: expected header name: value",
  invalidHeaderName: "curl: invalid header name",
  unsupported: (word: string) => `curl: unsupported option ${word}`,
  oneUrl: "curl: one URL per command is supported",
  missingUrl: "curl: missing URL",
  notUtf8: "curl: response is not UTF-8 text; not saved",
  noTransport: "curl: HTTP requests are not available in this environment",
  httpStatus: (status: number, statusText: string) => `curl: HTTP ${status} ${statusText}`,
} as const;

const MAX_SECONDS = 60;
const DEFAULT_SECONDS = 15;
const TOKEN = /^[A-Za-z0-9!#$%&'*+\-.^_`|~]+$/;

interface CurlRequest {
  url: string;
  method: "GET" | "HEAD";
  headers: Map<string, string>;
  seconds: number;
  follow: boolean;
  fail: boolean;
  output: string | undefined;
}

function parseHeader(text: string): [string, string] {
  const colon = text.indexOf(":");
  if (colon <= 0 || /[\r\n]/.test(text.slice(colon + 1))) throw new Error(CURL_ERRORS.expectedHeader);
  const name = text.slice(0, colon).trim().toLowerCase();
  if (!TOKEN.test(name)) throw new Error(CURL_ERRORS.invalidHeaderName);
  return [name, text.slice(colon + 1).trim()];
}

const requiresValue: ValuedOption = { missing: CURL_ERRORS.requiresValue };

/** Values only as the next word; no "--" and no lone "-", as curl's own reader. */
export const CURL_OPTIONS: OptionSpec = {
  flags: "fsSLI",
  valued: { "-o": requiresValue, "-H": requiresValue, "--max-time": requiresValue },
  long: {
    "--output": "-o",
    "--header": "-H",
    "--head": "-I",
    "--location": "-L",
    "--fail": "-f",
    "--silent": "-s",
    "--show-error": "-S",
  },
  unsupported: CURL_ERRORS.unsupported,
  endMarker: false,
  dashIsOperand: false,
};

/** Every word is checked before anything is sent. */
function readRequest({ flags, values, operands }: ParsedOptions): CurlRequest {
  let seconds = DEFAULT_SECONDS;
  for (const value of values.get("--max-time") ?? []) {
    seconds = Number(value);
    if (!(seconds > 0 && seconds <= MAX_SECONDS)) throw new Error(CURL_ERRORS.maxTime);
  }
  const headers = new Map<string, string>();
  for (const value of values.get("-H") ?? []) {
    const [name, headerValue] = parseHeader(value);
    headers.set(name, headerValue);
  }
  if (operands.length > 1) throw new Error(CURL_ERRORS.oneUrl);
  if (operands.length === 0) throw new Error(CURL_ERRORS.missingUrl);
  return {
    url: checkUrl(operands[0]).href,
    method: flags.has("I") ? "HEAD" : "GET",
    headers,
    seconds,
    follow: flags.has("L"),
    fail: flags.has("f"),
    output: values.get("-o")?.at(-1),
  };
}

/** GET or HEAD one URL as text, through the transport the page gave the shell. */
export const curl: ShellCommand = {
  name: "curl",
  help: { listed: false, usage: CURL_USAGE },
  options: CURL_OPTIONS,
  run: async ({ opts, options, view }) => {
    const request = readRequest(opts);
    const httpRequest = options.httpRequest;
    if (!httpRequest) throw new Error(CURL_ERRORS.noTransport);
    const response = await httpRequest({
      url: request.url,
      method: request.method,
      headers: Object.fromEntries(request.headers),
      timeoutMs: request.seconds * 1000,
      followRedirects: request.follow,
      signal: options.signal,
    });
    if (request.fail && response.status >= 400) {
      throw new CommandFailure(CURL_ERRORS.httpStatus(response.status, response.statusText), 22);
    }
    let text: string;
    if (request.method === "HEAD") {
      const lines = [`HTTP ${response.status} ${response.statusText}\n`];
      for (const [name, value] of Object.entries(response.headers)) lines.push(`${name}: ${value}\n`);
      lines.push("\n");
      text = lines.join("");
    } else text = response.body;
    if (request.output === undefined) return success(text);
    // The shown text may carry replacement characters; a file must hold what was sent.
    if (request.method === "GET" && response.lossy) throw new Error(CURL_ERRORS.notUtf8);
    await writeFile(view, request.output, text);
    return success();
  },
};
