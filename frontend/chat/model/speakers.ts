// Who a message is shown as. A nickname is anyone's choice, so it must not pass for the
// assistant, and in a plain-text transcript neither a nickname nor a line of message text
// may pass for one of the transcript's own lines (a speaker line or a tool receipt).

import { PRODUCT_NAME } from "../../foundation/product";

export const ASSISTANT_NAME = PRODUCT_NAME;
/** After a member's name that is the assistant's. */
export const MEMBER_MARK = " (member)";

/** Whether a member's nickname is the assistant's name, in any case and with blanks around it. */
export function takesAssistantName(nickname: unknown): boolean {
  return typeof nickname === "string" && nickname.trim().toLowerCase() === ASSISTANT_NAME.toLowerCase();
}

// Line breaks and other control characters, also the Unicode line and paragraph separators.
const CONTROL = /[\u0000-\u001f\u007f-\u009f\u2028\u2029]/g;

/** A name on one line: control characters become blanks. */
export function oneLineName(name: string): string {
  return name.replace(CONTROL, " ");
}

// The transcript's own lines begin with "[" in the first column: "[time] name:" and the
// "[Tool …]" receipts.
const LINE_BREAK = /\r\n|[\r\n\u2028\u2029]/;
const INDENT = "  ";

/** Message text for a transcript: a line that begins like one of the transcript's own is indented. */
export function transcriptText(text: string): string {
  if (!/[\r\n\u2028\u2029]|^\s*\[/.test(text)) return text;
  return text
    .split(LINE_BREAK)
    .map((line) => (/^\s*\[/.test(line) ? INDENT + line : line))
    .join("\n");
}
