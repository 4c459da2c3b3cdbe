import { exposeOnDebugPage } from "../foundation/debug";
import { vfs } from "../vfs/VirtualFileSystem";
import { documents } from "./documents";

/**
 * With "?debug=true" in the page address the page's file system and document buffers are
 * reachable from the developer console and the end-to-end tests. They give a script in the
 * page nothing it could not already do through the host's injected objects.
 */
export function exposeFilesDebugTools(): void {
  exposeOnDebugPage("__OSTRILON_FILES_DEBUG__", {
    vfs,
    documents,
    // The preview builder lives in the file workspace's lazily loaded part.
    loadPreviewBuilder: () => import("./preview/buildPreviewDocument"),
  });
}
