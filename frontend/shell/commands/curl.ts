import { notAvailableYet } from "../command";

/** Shown at the end of the full help text. */
export const CURL_USAGE =
  "curl [-fsSL] [-I|--head] [-H header] [--max-time seconds] [-o file] URL (GET/HEAD text, desktop/extension; 1 MiB max, 5 redirects with -L)";

export const curl = notAvailableYet("curl");
