import type { ShellCommand } from "../command";
import { joinLines, readOperand, success, utf8 } from "../helpers";

export const NO_WEB_CRYPTO = "Web Crypto unavailable; SHA-256 requires a secure context";

function hex(buffer: ArrayBuffer): string {
  return Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, "0")).join("");
}

export const sha256sum: ShellCommand = {
  name: "sha256sum",
  options: { flags: "" },
  run: async ({ args, stdin, view, opts }) => {
    const { operands } = opts;
    const subtle = globalThis.crypto?.subtle;
    if (!subtle || typeof subtle.digest !== "function") throw new Error(NO_WEB_CRYPTO);
    const lines: string[] = [];
    for (const operand of operands.length > 0 ? operands : ["-"]) {
      const text = await readOperand(view, operand, stdin);
      const digest = await subtle.digest("SHA-256", utf8(text) as BufferSource);
      lines.push(`${hex(digest)}  ${operand}`);
    }
    return success(joinLines(lines));
  },
};
