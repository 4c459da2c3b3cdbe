// Where a reply's link may send the user outside the app. A reply's text is
// not the user's, so a mail link carries only what a person would check
// before sending: the address, the subject and the body. Copies to others,
// attachments and extra headers are dropped.

const OUTSIDE_SCHEMES = /^(https?:|mailto:)/i;
const MAILTO = /^mailto:/i;
const KEPT_MAIL_FIELDS = ["subject", "body"] as const;

/** http, https and mailto addresses open outside; everything else is no link of a reply. */
export function opensOutside(url: string | undefined): url is string {
  return typeof url === "string" && OUTSIDE_SCHEMES.test(url);
}

function fieldName(part: string): string {
  const name = part.split("=", 1)[0];
  try {
    return decodeURIComponent(name).toLowerCase();
  } catch {
    return name.toLowerCase();
  }
}

/** A mail link with only its address, subject and body (each as written, first of each). */
export function plainMailto(url: string): string {
  const rest = url.slice("mailto:".length).split("#", 1)[0];
  const query = rest.indexOf("?");
  const address = query < 0 ? rest : rest.slice(0, query);
  const parts = query < 0 ? [] : rest.slice(query + 1).split("&");
  const kept: string[] = [];
  for (const field of KEPT_MAIL_FIELDS) {
    const part = parts.find((p) => p.includes("=") && fieldName(p) === field);
    if (part !== undefined) kept.push(field + part.slice(part.indexOf("=")));
  }
  return "mailto:" + address + (kept.length > 0 ? "?" + kept.join("&") : "");
}

/** The address a reply's link really opens, or null when it opens nothing outside. */
export function outsideTarget(url: string | undefined): string | null {
  if (!opensOutside(url)) return null;
  return MAILTO.test(url) ? plainMailto(url) : url;
}
