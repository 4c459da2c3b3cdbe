/**
 * The text of anything thrown or rejected: an Error's message, a rejected text
 * as it is (the host rejects with bare strings), the `message` of an error-like
 * record, or else the value spelt out.
 */
export function messageOf(cause: unknown): string {
  if (typeof cause === "string") return cause;
  if (cause instanceof Error) return cause.message;
  if (typeof cause === "object" && cause !== null && "message" in cause) {
    return String((cause as { message: unknown }).message);
  }
  return String(cause);
}
