// Names and texts shared by the local tree and the mount table (kept apart from both so
// that either module can be loaded first).

export const VFS_STORAGE_KEY = "ostrilon_vfs";
export const HOME_DIR = "/home/user";

export const MOUNT_GUARD_TEXT =
  "Mounted paths require asynchronous IO; mount roots and their ancestors are protected";

/** The roots where the page mounts its outside stores. They are never created in the local
 * tree: a local folder there would make every later mount of it fail as an overlap. */
export const CHAT_LOGS_ROOT = "/chat_logs";
export const WORKSPACE_ROOT = "/home/user/workspace";
export const PUBLIC_HTML_ROOT = "/home/user/public_html";
export const WELL_KNOWN_MOUNT_ROOTS: readonly string[] = [CHAT_LOGS_ROOT, WORKSPACE_ROOT, PUBLIC_HTML_ROOT];
