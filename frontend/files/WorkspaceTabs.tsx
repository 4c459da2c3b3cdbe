// The tab strip of the file workspace: the explorer entry, then one entry per open file; and
// the drafts of an earlier workspace session, which would otherwise be lost without a word.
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

export function DetachedDrafts({ onOpen }: { onOpen: (path: string) => void }) {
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
