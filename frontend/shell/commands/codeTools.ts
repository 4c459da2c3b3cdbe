import { notAvailableYet } from "../command";

/** check, format, beautify and edit share one lazily loaded module once it exists. */
export const check = notAvailableYet("check");
export const format = notAvailableYet("format");
export const beautify = notAvailableYet("beautify");
export const edit = notAvailableYet("edit");
