// The file workspace on a page of its own (#/files): the tab strip, the current view and the
// close dialog. The chat page will show the same pieces beside the chat.
import { lazy, Suspense, useCallback, useEffect, useState } from "react";
import { useAppSettings } from "../foundation/AppSettingsContext";
import { CloseFileDialog } from "../files/CloseFileDialog";
import { documents, installLeaveGuard, useDocuments } from "../files/documents";
import {
  cancelClose,
  closeTab,
  followWorkspaceMount,
  initialTabs,
  openDirectory,
  openFile,
  readStoredTabs,
  requestCloseTab,
  storeTabs,
  type WorkspaceTabs,
} from "../files/tabs";
import { WORKSPACE_ROOT } from "../vfs/constants";
import { WorkspaceTabStrip } from "../files/WorkspaceTabs";
import { vfs } from "../vfs/VirtualFileSystem";
import { useVfs } from "../vfs/useVfs";

const FileWorkspace = lazy(() => import("../files/FileWorkspace"));

function DetachedDrafts({ onOpen }: { onOpen: (path: string) => void }) {
  useDocuments();
  const drafts = documents.detached();
  if (drafts.length === 0) return null;
  return (
    <div className="detached-drafts" role="alert">
      <p>Unsaved drafts kept from an earlier workspace session:</p>
      <ul>
        {drafts.map((draft) => (
          <li key={draft.path}>
            <span>{draft.path}</span>{" "}
            <button type="button" onClick={() => onOpen(draft.path)}>
              Open
            </button>{" "}
            <button type="button" onClick={() => documents.discardDetached(draft.path)}>
              Discard
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

export function FilesPage() {
  const { settings } = useAppSettings();
  const toolsOn = settings.agentToolsEnabled;
  useVfs();
  const [tabs, setTabs] = useState<WorkspaceTabs>(() => ({
    ...initialTabs(readStoredTabs(), vfs.cwd),
    view: "explorer",
  }));
  const [drawerOpen, setDrawerOpen] = useState(false);
  const workspaceMounted = vfs.mounts.mounts.has(WORKSPACE_ROOT);

  useEffect(() => installLeaveGuard(documents), []);
  useEffect(() => storeTabs(tabs.openFiles, toolsOn), [tabs.openFiles, toolsOn]);
  useEffect(() => setTabs((current) => followWorkspaceMount(current, workspaceMounted)), [workspaceMounted]);

  const onOpenFile = useCallback((path: string) => {
    setTabs((current) => openFile(current, path));
    setDrawerOpen(false);
  }, []);
  const onDirectory = useCallback((path: string) => setTabs((current) => openDirectory(current, path)), []);

  const requestClose = (path: string) => {
    const asked = requestCloseTab(tabs, path, documents.get(path)?.dirty === true);
    if (asked.closeNow) documents.close(path);
    setTabs(asked.tabs);
  };
  const finishClose = (path: string) => {
    documents.close(path);
    setTabs((current) => closeTab(current, path));
  };

  if (!toolsOn) {
    return (
      <main className="files-page">
        <p className="files-off">Agent tools are off, so the file workspace is not shown.</p>
      </main>
    );
  }

  return (
    <main className={drawerOpen ? "files-page drawer-open" : "files-page"}>
      <aside className="files-sidebar">
        <WorkspaceTabStrip
          openFiles={tabs.openFiles}
          view={tabs.view}
          onExplorer={() => {
            setTabs({ ...tabs, view: "explorer" });
            setDrawerOpen(false);
          }}
          onSelect={(path) => {
            setTabs({ ...tabs, view: path });
            setDrawerOpen(false);
          }}
          onRequestClose={requestClose}
        />
        <DetachedDrafts onOpen={onOpenFile} />
      </aside>
      {drawerOpen && <div className="files-scrim" onClick={() => setDrawerOpen(false)} />}
      <div className="files-main">
        <Suspense fallback={<section className="files-opening">Opening workspace…</section>}>
          <FileWorkspace
            view={tabs.view === "chat" ? "explorer" : tabs.view}
            directory={tabs.directory}
            onDirectory={onDirectory}
            onOpenFile={onOpenFile}
            onMenu={() => setDrawerOpen(true)}
          />
        </Suspense>
      </div>
      {tabs.pendingClose && (
        <CloseFileDialog
          path={tabs.pendingClose}
          onClose={() => finishClose(tabs.pendingClose as string)}
          onCancel={() => setTabs(cancelClose(tabs))}
        />
      )}
    </main>
  );
}
