// The chat page's file-workspace state: the open tabs, what the page shows ("chat", the
// explorer or a file) and the close that waits for an answer about unsaved edits. The tab
// rules themselves are the pure functions of files/tabs; this hook ties them to React state,
// local storage, the mount of the workspace folder and the page's rooms drawer.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { documents, installLeaveGuard } from "./documents";
import {
  cancelClose,
  closeTab,
  followWorkspaceMount,
  initialTabs,
  openDirectory,
  openFile,
  openWorkspacePath,
  readStoredTabs,
  requestCloseTab,
  storeTabs,
  type WorkspaceTabs,
} from "./tabs";
import { WORKSPACE_ROOT } from "../vfs/constants";
import { vfs } from "../vfs/VirtualFileSystem";

export interface WorkspaceViewOptions {
  agentToolsEnabled: boolean;
  /** The room shown; when it changes the page goes back to the chat. */
  room: string | null;
  closeDrawer: () => void;
}

export interface WorkspaceView {
  tabs: WorkspaceTabs;
  /** The file workspace takes the place of the chat column. */
  showing: boolean;
  showChat: () => void;
  showExplorer: () => void;
  select: (path: string) => void;
  openFile: (path: string) => void;
  openDirectory: (path: string) => void;
  /** For the path links of messages; only given out while agent tools are on. */
  openWorkspacePath: ((path: string) => void) | undefined;
  requestClose: (path: string) => void;
  finishClose: (path: string) => void;
  cancelClose: () => void;
}

export function useWorkspaceView({ agentToolsEnabled, room, closeDrawer }: WorkspaceViewOptions): WorkspaceView {
  const [tabs, setTabs] = useState<WorkspaceTabs>(() => initialTabs(readStoredTabs(), vfs.cwd));
  // Only whether the folder is mounted: the whole chat page should not draw again on every
  // write to the file system.
  const workspaceMounted = useSyncExternalStore(vfs.subscribe, () => vfs.mounts.mounts.has(WORKSPACE_ROOT));
  // The callbacks below stay the same across renders (message bubbles keep them in memo
  // dependencies), so they read the latest drawer closer and tools flag through refs.
  const drawer = useRef(closeDrawer);
  drawer.current = closeDrawer;
  const toolsOn = useRef(agentToolsEnabled);
  toolsOn.current = agentToolsEnabled;

  useEffect(() => installLeaveGuard(documents), []);
  useEffect(() => storeTabs(tabs.openFiles, agentToolsEnabled), [tabs.openFiles, agentToolsEnabled]);
  useEffect(() => setTabs((current) => followWorkspaceMount(current, workspaceMounted)), [workspaceMounted]);

  const showChat = useCallback(() => setTabs((current) => ({ ...current, view: "chat" })), []);
  // Another room, or tools turned off: whatever file was shown belongs to the earlier context.
  useEffect(() => {
    if (!agentToolsEnabled) showChat();
  }, [agentToolsEnabled, showChat]);
  const firstRoom = useRef(true);
  useEffect(() => {
    if (firstRoom.current) {
      firstRoom.current = false;
      return;
    }
    showChat();
  }, [room, showChat]);
  // A room or session named in the address.
  useEffect(() => {
    window.addEventListener("hashchange", showChat);
    return () => window.removeEventListener("hashchange", showChat);
  }, [showChat]);

  const open = useCallback((path: string) => {
    setTabs((current) => openFile(current, path));
    drawer.current();
  }, []);
  const openFolder = useCallback((path: string) => setTabs((current) => openDirectory(current, path)), []);
  const openPath = useCallback((path: string) => {
    if (!toolsOn.current) return;
    const node = vfs.get(path);
    if (!node) return;
    setTabs((current) => openWorkspacePath(current, vfs, path, true));
    drawer.current();
  }, []);
  const showExplorer = useCallback(() => {
    setTabs((current) => ({ ...current, view: "explorer" }));
    drawer.current();
  }, []);
  const select = useCallback((path: string) => {
    setTabs((current) => ({ ...current, view: path }));
    drawer.current();
  }, []);

  const requestClose = useCallback((path: string) => {
    const dirty = documents.get(path)?.dirty === true;
    if (!dirty) documents.close(path);
    setTabs((current) => requestCloseTab(current, path, dirty).tabs);
  }, []);
  const finishClose = useCallback((path: string) => {
    documents.close(path);
    setTabs((current) => closeTab(current, path));
  }, []);
  const cancel = useCallback(() => setTabs((current) => cancelClose(current)), []);

  return {
    tabs,
    showing: agentToolsEnabled && tabs.view !== "chat",
    showChat,
    showExplorer,
    select,
    openFile: open,
    openDirectory: openFolder,
    openWorkspacePath: agentToolsEnabled ? openPath : undefined,
    requestClose,
    finishClose,
    cancelClose: cancel,
  };
}
