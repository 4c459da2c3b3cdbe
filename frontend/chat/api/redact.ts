// Texts that leave the chat client's hands (log lines, error texts shown on
// screen, error records kept on messages and sent with issue reports) must
// not carry what travels in addresses: access tokens and client ids sit in
// query strings. Secrets the page holds are cut out wherever they appear.
import { TOKEN_KEY } from "../../foundation/storageKeys";
import { loadSettings } from "../../foundation/settings";
import { readItem } from "../../foundation/storage";

export const REDACTED = "[redacted]";

// A "?" that starts a query: followed by a name, "=" and a value, up to the
// end of the address (white space, a quote, a bracket or a fragment).
const QUERY = /\?[^\s"'<>()[\]{}#?]*=[^\s"'<>()[\]{}#]*/g;
const BEARER = /\b(Bearer\s+)[^\s"',;]+/gi;

/** The address with its query string replaced; the path stays readable. */
export function redactUrl(url: string): string {
  return url.replace(QUERY, `?${REDACTED}`);
}

function secrets(): string[] {
  const found: string[] = [];
  const token = readItem(TOKEN_KEY);
  if (token && token.length >= 8) found.push(token);
  try {
    const apiKey = loadSettings().apiKey;
    if (typeof apiKey === "string" && apiKey.length >= 8) found.push(apiKey);
  } catch {
    // Unreadable settings hold no key we could find.
  }
  return found;
}

/** Query strings, bearer tokens and the page's own secrets taken out of any text. */
export function redactText(text: string): string {
  let out = redactUrl(text).replace(BEARER, `$1${REDACTED}`);
  for (const secret of secrets()) out = out.split(secret).join(REDACTED);
  return out;
}
