// Names and texts shared by the local tree, the mount table and the layers above them
// (kept apart from both modules so that either can be loaded first).

export const HOME_DIR = "/home/user";

/** Where the page mounts its outside stores. */
export const CHAT_LOGS_ROOT = "/chat_logs";
export const WORKSPACE_ROOT = "/home/user/workspace";
export const PUBLIC_HTML_ROOT = "/home/user/public_html";

export const MOUNT_GUARD_TEXT = "Mounted paths require asynchronous IO; mount roots and their ancestors are protected";

/** A change under a mount root that has no mount yet (the page mounts them after start-up). */
export const notMountedYet = (root: string) =>
  `${root} is not mounted yet; wait for the workspace to be mounted, then try again`;

/** An asynchronous step found the mounts replaced while it waited. */
export const SESSION_CHANGED = "Workspace session changed";

/** A write to a read-only mount, or to a mount root itself. */
export const READ_ONLY_REFUSED = "Read-only mount or protected mount root";

/** The roots where the page mounts its outside stores. They are never created in the local
 * tree: a local folder there would make every later mount of it fail as an overlap. */
export const WELL_KNOWN_MOUNT_ROOTS: readonly string[] = [CHAT_LOGS_ROOT, WORKSPACE_ROOT, PUBLIC_HTML_ROOT];
