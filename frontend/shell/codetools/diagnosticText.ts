import type { Diagnostic } from "./check";

const EXCERPT_LENGTH = 160;
const EXCERPT_LEAD = 80;
const ELLIPSIS = "\u2026";

/** Renders diagnostics as "path:line:column: severity: message", an excerpt and a caret line. */
export function diagnosticText(diagnostics: Diagnostic[], text: string): string {
  const lines = text.split("\n");
  return diagnostics
    .map((d) => {
      const line = lines[d.line - 1] ?? "";
      const start = d.column <= EXCERPT_LEAD + 1 ? 0 : d.column - 1 - EXCERPT_LEAD;
      const clipped = start > 0;
      const excerpt = (clipped ? ELLIPSIS : "") + line.slice(start, start + EXCERPT_LENGTH);
      const caret = " ".repeat(d.column - 1 - start + (clipped ? 1 : 0)) + "^";
      return `${d.path}:${d.line}:${d.column}: ${d.severity}: ${d.message}\n${excerpt}\n${caret}`;
    })
    .join("\n");
}
