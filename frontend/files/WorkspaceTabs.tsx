// The tab strip of the file workspace: the explorer entry, then one entry per open file.
import { documents, useDocuments } from "./documents";
import { tabFolder, tabName } from "./tabs";

export interface WorkspaceTabsProps {
  openFiles: readonly string[];
  view: string;
  onExplorer: () => void;
  onSelect: (path: string) => void;
  onRequestClose: (path: string) => void;
}

export function WorkspaceTabStrip({ openFiles, view, onExplorer, onSelect, onRequestClose }: WorkspaceTabsProps) {
  useDocuments();
  return (
    <nav aria-label="Workspace tabs" className="workspace-tabs">
      <button
        type="button"
        className="workspace-tab"
        aria-current={view === "explorer" ? "page" : undefined}
        onClick={onExplorer}
      >
        <span className="tab-mark" aria-hidden="true">
          📁
        </span>
        <span className="tab-text">
          <span className="tab-name">File Explorer</span>
          <span className="tab-folder">Virtual workspace</span>
        </span>
      </button>
      {openFiles.map((path) => {
        const dirty = documents.get(path)?.dirty === true;
        return (
          <div key={path} className="workspace-tab-row">
            <button
              type="button"
              className="workspace-tab"
              title={path}
              aria-current={view === path ? "page" : undefined}
              onClick={() => onSelect(path)}
            >
              <span className="tab-mark" aria-hidden="true">
                📄
              </span>
              <span className="tab-text">
                <span className="tab-name">
                  {tabName(path)}
                  {dirty && <span aria-label="Unsaved changes"> •</span>}
                </span>
                <span className="tab-folder">{tabFolder(path)}</span>
              </span>
            </button>
            <button
              type="button"
              className="tab-close"
              aria-label={"Close preview " + path}
              onClick={() => onRequestClose(path)}
            >
              ×
            </button>
          </div>
        );
      })}
    </nav>
  );
}
