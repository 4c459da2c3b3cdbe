// The file workspace in the chat page's main area. Its module (explorer, preview, editor and
// the highlighting grammars) is fetched the first time a file view is opened.
import { lazy, Suspense } from "react";
import type { FileWorkspaceProps } from "./FileWorkspace";

const FileWorkspace = lazy(() => import("./FileWorkspace"));

export const OPENING_TEXT = "Opening workspace…";

export function WorkspacePane(props: FileWorkspaceProps) {
  return (
    <div className="file-workspace">
      <Suspense fallback={<section className="workspace-opening">{OPENING_TEXT}</section>}>
        <FileWorkspace {...props} />
      </Suspense>
    </div>
  );
}
