// The page's one mount controller. At start-up it mounts from the stored settings, user and
// restriction, so the file system is ready before the chat page's session check has answered;
// the chat page then drives it with the session's own conditions, which start a new run only
// when they differ.

import { exposeOnDebugPage } from "../foundation/debug";
import { getServiceToken } from "../foundation/identity";
import { BAN_INFO_KEY, CLIENT_ID_KEY, DISCLAIMER_KEY, USER_KEY } from "../foundation/storageKeys";
import { getApiBase, getApiRoot, loadSettings } from "../foundation/settings";
import { isPlainRecord, readItem, readJson } from "../foundation/storage";
import { MountSetupController, refreshMountOf, type MountConditions, type MountSetupDeps } from "../vfs/mountSetup";
import { CloudSiteProvider } from "../vfs/providers/cloudSite";
import { NativeDiskProvider } from "../vfs/providers/nativeDisk";
import { vfs } from "../vfs/VirtualFileSystem";
import { pageTranscriptProvider } from "../chat/controllers/pageSession";

// The site's address is fixed when the page loads; a settings change reloads the page.
const SITE_BASE = getApiBase();
const SITE_API_ROOT = getApiRoot();

export function pageMountDeps(): MountSetupDeps {
  return {
    vfs,
    createTranscripts: () => pageTranscriptProvider(),
    createDisk: () => new NativeDiskProvider(),
    createSite: () =>
      new CloudSiteProvider({
        apiBase: SITE_API_ROOT,
        // Only a token this service issued goes to its site.
        token: getServiceToken(SITE_BASE),
        fetcher: (input, init) => window.fetch(input, init),
      }),
  };
}

export function storedConditions(): MountConditions {
  const settings = loadSettings();
  const user = readJson(USER_KEY);
  const id = isPlainRecord(user) ? user.id : undefined;
  return {
    agentToolsEnabled: settings.agentToolsEnabled !== false,
    userId: typeof id === "string" || typeof id === "number" ? id : null,
    sessionLoading: false,
    banInfo: readJson(BAN_INFO_KEY) ?? null,
    shellMode: String(settings.shellMode),
    clientId: readItem(CLIENT_ID_KEY),
  };
}

export const pageMounts = new MountSetupController(pageMountDeps());

/**
 * Mounts early from what is stored, so the file system is ready before the session check
 * answers; but only for a page that goes straight to the chat. Under the first-run notice
 * nothing is mounted: the chat page mounts once it shows.
 */
export function startPageMounts(): Promise<void> {
  exposeMountDebugTools();
  if (readItem(DISCLAIMER_KEY) !== "true") return Promise.resolve();
  return pageMounts.update(storedConditions());
}

/** The chat page went away: its mounts go with it. */
export function stopPageMounts(): void {
  pageMounts.stop();
  vfs.mounts.reset();
}

/**
 * On a debug page the mounts can be waited for, listed again and looked at from the developer
 * console and the end-to-end tests.
 */
function exposeMountDebugTools(): void {
  exposeOnDebugPage("__OSTRILON_MOUNTS_DEBUG__", {
    settled: () => pageMounts.settled(),
    refresh: (path: string) => refreshMountOf(vfs, path),
    status: () => ({
      // True while the chat page waits for its session check, when nothing is mounted yet.
      sessionLoading: pageMounts.current?.sessionLoading ?? null,
      cloudStatus: vfs.cloudStatus,
      cwd: vfs.cwd,
      generation: vfs.mounts.generation,
      mounts: [...vfs.mounts.mounts.values()].map((mount) => ({
        root: mount.root,
        nodes: mount.nodes.size,
        state: mount.state ?? null,
        details: mount.provider.details ?? null,
      })),
    }),
  });
}
