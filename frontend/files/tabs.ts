// The open-file tabs of the file workspace: which files are open, what is shown, and the
// close that waits for the user's answer about unsaved edits. Pure functions over a plain
// record, so the page that shows the tabs only wires them to state and storage.

import { HOME_DIR, WORKSPACE_ROOT } from "../vfs/constants";
import { readItem, writeItem } from "../foundation/storage";
import { FILE_TABS_KEY } from "../foundation/storageKeys";

export { FILE_TABS_KEY };

export type WorkspaceView = "chat" | "explorer" | string;

export interface WorkspaceTabs {
  /** Absolute file paths in the order they were opened, without repeats. */
  openFiles: string[];
  view: WorkspaceView;
  /** The folder the explorer shows. */
  directory: string;
  /** The path whose close dialog is shown. */
  pendingClose: string | null;
}

/** The stored tab list: absolute paths only, the first of any repeat kept. */
export function parseStoredTabs(text: string | null): string[] {
  if (text === null) return [];
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(data)) return [];
  const kept: string[] = [];
  for (const entry of data) {
    if (typeof entry === "string" && entry.startsWith("/") && !kept.includes(entry)) kept.push(entry);
  }
  return kept;
}

export function readStoredTabs(): string[] {
  return parseStoredTabs(readItem(FILE_TABS_KEY));
}

/** Stores the list; only while agent tools are on, so a page with tools off leaves it alone. */
export function storeTabs(openFiles: readonly string[], agentToolsEnabled: boolean): void {
  if (agentToolsEnabled) writeItem(FILE_TABS_KEY, JSON.stringify(openFiles));
}

export function initialTabs(openFiles: string[], cwd: string): WorkspaceTabs {
  return { openFiles, view: "chat", directory: cwd, pendingClose: null };
}

export function openFile(tabs: WorkspaceTabs, path: string): WorkspaceTabs {
  const openFiles = tabs.openFiles.includes(path) ? tabs.openFiles : [...tabs.openFiles, path];
  return { ...tabs, openFiles, view: path };
}

export function openDirectory(tabs: WorkspaceTabs, path: string): WorkspaceTabs {
  return { ...tabs, directory: path, view: "explorer" };
}

/** A dirty tab gets the close dialog; a clean one closes at once (the caller drops its buffer). */
export function requestCloseTab(
  tabs: WorkspaceTabs,
  path: string,
  isDirty: boolean,
): { tabs: WorkspaceTabs; closeNow: boolean } {
  if (isDirty) return { tabs: { ...tabs, pendingClose: path }, closeNow: false };
  return { tabs: closeTab(tabs, path), closeNow: true };
}

export function closeTab(tabs: WorkspaceTabs, path: string): WorkspaceTabs {
  return {
    ...tabs,
    openFiles: tabs.openFiles.filter((entry) => entry !== path),
    view: tabs.view === path ? "explorer" : tabs.view,
    pendingClose: null,
  };
}

export function cancelClose(tabs: WorkspaceTabs): WorkspaceTabs {
  return { ...tabs, pendingClose: null };
}

/** Once the workspace folder is mounted, an explorer still at the home folder moves into it. */
export function followWorkspaceMount(tabs: WorkspaceTabs, workspaceMounted: boolean): WorkspaceTabs {
  if (workspaceMounted && tabs.directory === HOME_DIR) return { ...tabs, directory: WORKSPACE_ROOT };
  return tabs;
}

/** The folder part shown under a tab's name. */
export function tabFolder(path: string): string {
  const cut = path.lastIndexOf("/");
  return cut <= 0 ? "/" : path.slice(0, cut);
}

export function tabName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1) || "/";
}

/** A path named in a chat message, opened only while agent tools are on: a folder in the
 * explorer, a file in its tab; a missing path changes nothing. */
export function openWorkspacePath(
  tabs: WorkspaceTabs,
  fs: { get(path: string): { type: "dir" | "file" } | null },
  path: string,
  agentToolsEnabled: boolean,
): WorkspaceTabs {
  if (!agentToolsEnabled) return tabs;
  const node = fs.get(path);
  if (!node) return tabs;
  return node.type === "dir" ? openDirectory(tabs, path) : openFile(tabs, path);
}
