import type { ShellCommand } from "../command";
import { success, failure, writeFile } from "../helpers";
import { checkUrl } from "../net/httpRequest";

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
const CLUSTER = /^-[fsSLI]+$/;
const VALUE_OPTIONS = new Set(["-o", "--output", "-H", "--header", "--max-time"]);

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

/** Every word is checked before anything is sent. */
function parseWords(words: string[]): CurlRequest {
  const request: Omit<CurlRequest, "url"> & { url?: string } = {
    method: "GET",
    headers: new Map(),
    seconds: DEFAULT_SECONDS,
    follow: false,
    fail: false,
    output: undefined,
  };
  for (let i = 0; i < words.length; i++) {
    const word = words[i];
    if (VALUE_OPTIONS.has(word)) {
      if (i + 1 >= words.length) throw new Error(CURL_ERRORS.requiresValue(word));
      const value = words[++i];
      if (word === "-o" || word === "--output") request.output = value;
      else if (word === "--max-time") {
        const seconds = Number(value);
        if (!(seconds > 0 && seconds <= MAX_SECONDS)) throw new Error(CURL_ERRORS.maxTime);
        request.seconds = seconds;
      } else {
        const [name, headerValue] = parseHeader(value);
        request.headers.set(name, headerValue);
      }
    } else if (word === "--head") request.method = "HEAD";
    else if (word === "--location") request.follow = true;
    else if (word === "--fail") request.fail = true;
    else if (word === "--silent" || word === "--show-error") continue;
    else if (CLUSTER.test(word)) {
      if (word.includes("I")) request.method = "HEAD";
      if (word.includes("L")) request.follow = true;
      if (word.includes("f")) request.fail = true;
    } else if (word.startsWith("-")) throw new Error(CURL_ERRORS.unsupported(word));
    else {
      if (request.url !== undefined) throw new Error(CURL_ERRORS.oneUrl);
      request.url = checkUrl(word).href;
    }
  }
  if (request.url === undefined) throw new Error(CURL_ERRORS.missingUrl);
  return request as CurlRequest;
}

/** GET or HEAD one URL as text, through the transport the page gave the shell. */
export const curl: ShellCommand = {
  name: "curl",
  run: async ({ args, options, view }) => {
    const request = parseWords(args);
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
      return failure(CURL_ERRORS.httpStatus(response.status, response.statusText), 22);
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
