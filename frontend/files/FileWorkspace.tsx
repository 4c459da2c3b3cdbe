// The file workspace module, loaded on demand with the highlighting grammars: the preview of
// the current file (one instance per path) or the explorer.
import "./files.css";
import { FileExplorer } from "./FileExplorer";
import { FilePreview } from "./FilePreview";

export { FileExplorer } from "./FileExplorer";
export { FilePreview } from "./FilePreview";
export { languageForPath } from "./highlight";

export interface FileWorkspaceProps {
  /** "explorer", or the path of the file shown. */
  view: string;
  directory: string;
  onDirectory: (path: string) => void;
  onOpenFile: (path: string) => void;
  onMenu: () => void;
}

export default function FileWorkspace({ view, directory, onDirectory, onOpenFile, onMenu }: FileWorkspaceProps) {
  if (view !== "explorer") return <FilePreview key={view} path={view} onDirectory={onDirectory} onMenu={onMenu} />;
  return <FileExplorer directory={directory} onDirectory={onDirectory} onOpenFile={onOpenFile} onMenu={onMenu} />;
}
