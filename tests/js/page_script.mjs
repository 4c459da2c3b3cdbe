// Loads one of the framework's page scripts as the host injects it: the
// file's function expression, called with the page's names, with `window`
// (and any other globals the script reads) given by the test.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

export function pageScript(name) {
  const path = fileURLToPath(new URL(`../../src/framework/scripts/${name}.js`, import.meta.url));
  // As the host does, a formatter's trailing semicolon is dropped.
  const source = readFileSync(path, "utf8").replace(/[\s;]+$/, "");
  return (globals, names) => {
    const keys = Object.keys(globals);
    new Function(...keys, `return (${source});`)(...keys.map((k) => globals[k]))(names);
  };
}

// The framework's neutral names, as a demo app gets them.
export const NAMES = { api: "__APP__", bridge: "__APP_IPC__" };
