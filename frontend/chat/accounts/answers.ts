// Reading the account endpoints' answers. Every form here judges an answer by
// its status and its JSON body, and never shows more of a body than the one
// text field the service meant for people: an HTML error page or a huge body
// must not end up on screen.
import { readAnswerText } from "../api/http";
import { isPlainRecord } from "../api/read";

/** A longer text from the service is cut here before it is shown. */
export const SHOWN_TEXT_CAP = 300;

export interface ReadAnswer {
  status: number;
  ok: boolean;
  /** True when the body parsed as JSON (an empty body does not). */
  isJson: boolean;
  body: unknown;
}

export async function readAnswer(response: Response): Promise<ReadAnswer> {
  const text = await readAnswerText(response);
  let body: unknown = undefined;
  let isJson = false;
  if (text !== null && text.trim() !== "") {
    try {
      body = JSON.parse(text);
      isJson = true;
    } catch {
      body = undefined;
    }
  }
  return { status: response.status, ok: response.ok, isJson, body };
}

function shown(text: string): string {
  return text.length > SHOWN_TEXT_CAP ? `${text.slice(0, SHOWN_TEXT_CAP)}\u2026` : text;
}

/** The body's first non-empty text among `fields`, cut for the screen; else undefined. */
export function bodyText(body: unknown, ...fields: string[]): string | undefined {
  if (!isPlainRecord(body)) return undefined;
  for (const field of fields) {
    const value = body[field];
    if (typeof value === "string" && value !== "") return shown(value);
  }
  return undefined;
}

/** The body itself when the service answered a bare JSON text. */
export function bodyString(body: unknown): string | undefined {
  return typeof body === "string" && body !== "" ? shown(body) : undefined;
}

/** The failure's message for "Error: …" lines, without a request's address or body. */
export function failureMessage(error: unknown): string {
  if (error instanceof Error && error.message) return shown(error.message);
  if (typeof error === "string" && error) return shown(error);
  return "Request failed";
}
