// The file system's public surface for the subsystems above it.
export * from "./types";
export * from "./constants";
export { compileGlob, globMatch } from "./glob";
export { baseName, isImageName, joinPath, normalize, parentOf } from "./paths";
export {
  VirtualFileSystem,
  SaveBatch,
  vfs,
  defaultTree,
  parseStoredTree,
  WELCOME_TEXT,
  MOUNTED_READ_TEXT,
  PROTECTED_DIR_TEXT,
  SAVE_WARNING,
  STORAGE_FULL_SUFFIX,
  type AnyNode,
  type VfsEnvironment,
} from "./VirtualFileSystem";
export * from "./MountTable";
export { useVfs, type VfsSnapshot } from "./useVfs";
export * from "./mountSetup";
export { NativeDiskProvider, type WorkspaceInfo, type InvokeFunction } from "./providers/nativeDisk";
export { CloudSiteProvider, INVALID_PUBLIC_URL, siteRequestFailed, type SiteFetch } from "./providers/cloudSite";
