import { readFileSync } from "node:fs";
import { join } from "node:path";

/** Reads a file of ./fixtures as text, line ends untouched. */
export function fixture(name: string): string {
  return readFileSync(join(__dirname, "fixtures", name), "utf8");
}
