// Byte counting and the two data-address encodings of the preview document, written for
// multi-megabyte inputs: one pass, a lookup table, no per-character string concatenation.

/** UTF-8 length of a text without encoding it (a lone surrogate counts as the three bytes of U+FFFD). */
export function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code < 0x80) bytes += 1;
    else if (code < 0x800) bytes += 2;
    else if (code >= 0xd800 && code <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        i++;
      } else bytes += 3;
    } else bytes += 3;
  }
  return bytes;
}

const PERCENT_TABLE: string[] = (() => {
  const table: string[] = [];
  for (let byte = 0; byte < 256; byte++) {
    const char = String.fromCharCode(byte);
    if (/[A-Za-z0-9\-_.~]/.test(char)) table.push(char);
    else table.push("%" + byte.toString(16).toUpperCase().padStart(2, "0"));
  }
  // The asterisk is written with lower-case digits.
  table[0x2a] = "%2a";
  return table;
})();

/** Every UTF-8 byte but ASCII letters, digits, "-", "_", "." and "~" as "%XX". */
export function percentEncode(text: string): string {
  const bytes = new TextEncoder().encode(text);
  const parts: string[] = [];
  const CHUNK = 8192;
  for (let start = 0; start < bytes.length; start += CHUNK) {
    let piece = "";
    const end = Math.min(bytes.length, start + CHUNK);
    for (let i = start; i < end; i++) piece += PERCENT_TABLE[bytes[i]];
    parts.push(piece);
  }
  return parts.join("");
}

/** Standard Base64 with padding. */
export function base64(bytes: Uint8Array): string {
  const parts: string[] = [];
  // A multiple of 3, so no chunk but the last needs padding.
  const CHUNK = 3 * 8192;
  for (let start = 0; start < bytes.length; start += CHUNK) {
    const slice = bytes.subarray(start, Math.min(bytes.length, start + CHUNK));
    parts.push(btoa(String.fromCharCode.apply(null, slice as unknown as number[])));
  }
  return parts.join("");
}
