// Limits the whole page shares with the host.

/** The host's cap on one file read or written through it (4 MiB): imports, exports, previews. */
export const HOST_FILE_LIMIT = 4 * 1024 * 1024;
