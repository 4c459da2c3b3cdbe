import { codeToolCommand } from "../codetools/load";

/** check, format, beautify and edit share one module, fetched on first use. */
export const check = codeToolCommand("check");
export const format = codeToolCommand("format");
export const beautify = codeToolCommand("beautify");
export const edit = codeToolCommand("edit");
