// The folder view of the file workspace: browse the whole file system, create folders and
// files, import from the user's computer, upload pictures into mounts, reveal the workspace
// folder and list a mount again. Renames, moves and deletions are the shell's.
import { useEffect, useMemo, useRef, useState, type ChangeEvent, type FormEvent } from "react";
import { readItem, writeItem } from "../foundation/storage";
import { Notice } from "../foundation/ui/Notice";
import { EXPLORER_LAYOUT_KEY, EXPLORER_XP_KEY } from "../foundation/storageKeys";
import type { AnyNode, MountedNode } from "../vfs/types";
import { useVfs } from "../vfs/useVfs";
import {
  createEntry,
  fallbackFolder,
  IMPORT_ACCEPT,
  importFiles,
  listFolder,
  parentPath,
  UPLOAD_ACCEPT,
  uploadImage,
  type ListedEntry,
} from "./explorer/operations";
import { useGridColumns, useRowWindow } from "./explorer/useRowWindow";

export { EXPLORER_LAYOUT_KEY, EXPLORER_XP_KEY };
export const MAX_TREE_DEPTH = 30;

type Layout = "list" | "collection";

export interface FileExplorerProps {
  directory: string;
  onDirectory: (path: string) => void;
  onOpenFile: (path: string) => void;
  onMenu: () => void;
}

interface DiskDetails {
  path?: string;
  fileManager?: string;
}

const ICONS = {
  folder: "/explorer/folder.svg",
  html: "/explorer/html-file.svg",
  text: "/explorer/text-file.svg",
};

function Icon({ entry, retro }: { entry: ListedEntry; retro: boolean }) {
  const isDir = entry.node.type === "dir";
  if (!retro)
    return (
      <span className="entry-icon" aria-hidden="true">
        {isDir ? "📁" : "📄"}
      </span>
    );
  const src = isDir ? ICONS.folder : /\.html?$/i.test(entry.name) ? ICONS.html : ICONS.text;
  return <img className="entry-icon" src={src} alt="" aria-hidden="true" />;
}

function detailOf(node: AnyNode, mounted: boolean): string {
  if (node.type === "dir") return "Folder";
  if (mounted) return `${((node as MountedNode).size ?? 0).toLocaleString()} bytes`;
  return `${((node as { content?: string }).content ?? "").length.toLocaleString()} chars`;
}

interface TreeProps {
  folder: string;
  depth: number;
  showHidden: boolean;
  retro: boolean;
  expanded: Record<string, boolean>;
  onToggle: (path: string) => void;
  onFolder: (path: string) => void;
  onFile: (path: string) => void;
  /** The folder's listing when the caller has it already. */
  entries?: ListedEntry[];
}

function FolderTree(props: TreeProps) {
  const { vfs, revision } = useVfs();
  const { folder, depth, showHidden } = props;
  const given = props.entries;
  const entries = useMemo(
    () => given ?? listFolder(vfs, folder, showHidden),
    // The listing follows the file system, whose changes show as a new revision.
    [given, vfs, revision, folder, showHidden],
  );
  if (entries.length === 0) return <p className="explorer-empty">This folder is empty.</p>;
  return <FolderList {...props} entries={entries} />;
}

function FolderList(props: TreeProps & { entries: ListedEntry[] }) {
  const { vfs } = useVfs();
  const { folder, depth, retro, expanded, entries } = props;
  const list = useRef<HTMLUListElement>(null);
  const keys = useMemo(() => entries.map((entry) => entry.path), [entries]);
  const { start, end } = useRowWindow(list, keys);
  const rows = start === 0 && end === entries.length ? entries : entries.slice(start, end);
  return (
    <ul ref={list} className="explorer-tree" aria-label={depth === 0 ? "Folder contents" : "Contents of " + folder}>
      {rows.map((entry) => {
        const isDir = entry.node.type === "dir";
        const open = isDir && expanded[entry.path] === true;
        return (
          <li key={entry.name}>
            <div className="explorer-row">
              {isDir ? (
                <button
                  type="button"
                  className="explorer-toggle"
                  aria-label={open ? "Collapse" : "Expand"}
                  onClick={() => props.onToggle(entry.path)}
                >
                  {open ? "▾" : "▸"}{" "}
                </button>
              ) : (
                <span className="explorer-toggle spacer" />
              )}
              <button
                type="button"
                className="explorer-name"
                onClick={() => (isDir ? props.onFolder(entry.path) : props.onFile(entry.path))}
              >
                <Icon entry={entry} retro={retro} />
                <span>{entry.name}</span>
              </button>
              <span className="explorer-detail">
                {detailOf(entry.node, vfs.mounts.owner(entry.path) !== undefined)}
              </span>
            </div>
            {open &&
              (depth < MAX_TREE_DEPTH ? (
                <FolderTree {...props} entries={undefined} folder={entry.path} depth={depth + 1} />
              ) : (
                <p className="explorer-empty">Open this folder to browse further.</p>
              ))}
          </li>
        );
      })}
    </ul>
  );
}

function TileGrid({
  entries,
  retro,
  onEntry,
}: {
  entries: ListedEntry[];
  retro: boolean;
  onEntry: (entry: ListedEntry) => void;
}) {
  const grid = useRef<HTMLDivElement>(null);
  const keys = useMemo(() => entries.map((entry) => entry.path), [entries]);
  const { start, end } = useRowWindow(grid, keys, useGridColumns(grid));
  const tiles = start === 0 && end === entries.length ? entries : entries.slice(start, end);
  return (
    <div ref={grid} role="region" aria-label="Folder contents" className="explorer-tiles">
      {tiles.map((entry) => (
        <button key={entry.name} type="button" className="explorer-tile" onClick={() => onEntry(entry)}>
          <Icon entry={entry} retro={retro} />
          <span className="tile-name">{entry.name}</span>
          <span className="tile-kind">{entry.node.type === "dir" ? "Folder" : "Text file"}</span>
        </button>
      ))}
    </div>
  );
}

function readLayout(): Layout {
  return readItem(EXPLORER_LAYOUT_KEY) === "collection" ? "collection" : "list";
}

export function FileExplorer({ directory, onDirectory, onOpenFile, onMenu }: FileExplorerProps) {
  const { vfs, revision } = useVfs();
  const [layout, setLayout] = useState<Layout>(readLayout);
  const [retro, setRetro] = useState(() => readItem(EXPLORER_XP_KEY) === "true");
  const [expanded, setExpanded] = useState<Record<string, boolean>>({});
  const [showHidden, setShowHidden] = useState(false);
  const [createMode, setCreateMode] = useState<"folder" | "file" | null>(null);
  const [newName, setNewName] = useState("");
  const [initialText, setInitialText] = useState("");
  const [message, setMessage] = useState("");
  const [busy, setBusy] = useState(false);
  const importInput = useRef<HTMLInputElement>(null);
  const uploadInput = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (vfs.get(directory)?.type !== "dir") onDirectory(fallbackFolder(vfs));
  }, [vfs, revision, directory, onDirectory]);

  const owner = vfs.mounts.owner(directory);
  const provider = owner?.provider;
  const disk = provider?.nativeDisk === true;
  const readOnly = provider?.readOnly === true;
  const details = (disk ? provider?.details : undefined) as DiskDetails | undefined;
  const entries = useMemo(
    () => listFolder(vfs, directory, showHidden),
    // The listing follows the file system, whose changes show as a new revision.
    [vfs, revision, directory, showHidden],
  );

  const chooseLayout = (next: Layout) => {
    setLayout(next);
    writeItem(EXPLORER_LAYOUT_KEY, next);
  };
  const toggleRetro = () => {
    setRetro(!retro);
    writeItem(EXPLORER_XP_KEY, String(!retro));
  };
  const navigate = (path: string) => {
    setCreateMode(null);
    setMessage("");
    onDirectory(path);
  };

  async function run(work: () => Promise<string | void>) {
    setBusy(true);
    try {
      const text = await work();
      if (typeof text === "string") setMessage(text);
    } finally {
      setBusy(false);
    }
  }

  const messageOf = (err: unknown) => (err instanceof Error ? err.message : String(err));

  async function reveal() {
    try {
      await provider?.reveal?.();
    } catch (err) {
      setMessage(messageOf(err));
    }
  }

  async function refresh() {
    if (!owner) return;
    try {
      await vfs.mounts.refresh(owner.root);
    } catch (err) {
      setMessage(messageOf(err));
    }
  }

  async function submitCreate(event: FormEvent) {
    event.preventDefault();
    if (!createMode) return;
    const kind = createMode;
    setBusy(true);
    const outcome = await createEntry(vfs, directory, kind, newName, initialText);
    setBusy(false);
    if (outcome.error !== undefined) {
      setMessage(outcome.error);
      return;
    }
    setCreateMode(null);
    setNewName("");
    setInitialText("");
    setMessage("");
    if (outcome.created) onOpenFile(outcome.created);
  }

  async function onImport(event: ChangeEvent<HTMLInputElement>) {
    const input = event.currentTarget;
    const files = [...(input.files ?? [])];
    if (files.length === 0) return;
    setMessage("");
    await run(async () => {
      const outcome = await importFiles(vfs, directory, files);
      if (outcome.opened) onOpenFile(outcome.opened);
      return outcome.error ?? "";
    });
    input.value = "";
  }

  async function onUpload(event: ChangeEvent<HTMLInputElement>) {
    const input = event.currentTarget;
    const file = input.files?.[0];
    if (!file) return;
    let keep = false;
    await run(async () => {
      const outcome = await uploadImage(vfs, directory, file);
      keep = outcome.keepChoice === true;
      return outcome.message;
    });
    if (!keep) input.value = "";
  }

  let subtitle = "On this device · shared with your assistant";
  if (disk) subtitle = details?.path ?? "";
  else if (readOnly) subtitle = "Read-only conversation transcripts";
  else if (owner) subtitle = "Your live website · saved changes appear publicly";

  const segments = directory.split("/").filter(Boolean);

  return (
    <section className={retro ? "file-explorer retro" : "file-explorer"} aria-label="File Explorer">
      <header className="explorer-header">
        <button type="button" className="menu-button" aria-label="Open workspace tabs" onClick={onMenu}>
          ☰
        </button>
        <div className="explorer-title">
          <h2>File Explorer</h2>
          <div className="explorer-subtitle">{subtitle}</div>
          {owner?.state && <div className="explorer-state">{owner.state}</div>}
          {provider?.publicUrl && (
            <a href={provider.publicUrl} target="_blank" rel="noopener noreferrer">
              Open website
            </a>
          )}
        </div>
        <button
          type="button"
          className="retro-toggle"
          aria-label="Windows XP theme"
          title="Windows XP theme"
          aria-pressed={retro}
          onClick={toggleRetro}
        >
          <img src="/explorer/xp-toggle.svg" alt="" aria-hidden="true" />
        </button>
      </header>

      <div className="explorer-toolbar">
        <button type="button" disabled={directory === "/"} onClick={() => navigate(parentPath(directory))}>
          ↑ Up
        </button>
        <nav aria-label="Folder path" className="explorer-crumbs">
          <button type="button" onClick={() => navigate("/")}>
            /
          </button>
          {segments.map((segment, i) => (
            <span key={i}>
              <span className="crumb-separator">/</span>
              <button type="button" onClick={() => navigate("/" + segments.slice(0, i + 1).join("/"))}>
                {segment}
              </button>
            </span>
          ))}
        </nav>
      </div>

      <div className="explorer-actions">
        <div role="group" aria-label="Explorer layout" className="segmented">
          <button type="button" aria-pressed={layout === "list"} onClick={() => chooseLayout("list")}>
            ☷ List / tree
          </button>
          <button type="button" aria-pressed={layout === "collection"} onClick={() => chooseLayout("collection")}>
            ▦ Collection
          </button>
        </div>
        {disk && provider?.reveal && (
          <button type="button" onClick={() => void reveal()}>
            Reveal in {details?.fileManager || "Files"}
          </button>
        )}
        {disk && (
          <button type="button" onClick={() => void refresh()}>
            Refresh
          </button>
        )}
        <button type="button" disabled={busy || readOnly} onClick={() => setCreateMode("folder")}>
          + New Folder
        </button>
        <button type="button" disabled={busy || readOnly} onClick={() => setCreateMode("file")}>
          + New File
        </button>
      </div>

      {(!owner || (disk && !readOnly)) && (
        <div className="explorer-import">
          <label>
            Import files{" "}
            <input
              ref={importInput}
              type="file"
              multiple
              aria-label="Import files"
              accept={IMPORT_ACCEPT}
              disabled={busy}
              onChange={(event) => void onImport(event)}
            />
          </label>
          <p className="explorer-note">
            Copies into this folder; existing names are never overwritten. Text/code up to 2 MB; images up to 4 MB in
            disk workspaces.
          </p>
        </div>
      )}

      {vfs.cloudStatus && <p className="explorer-cloud">{vfs.cloudStatus}</p>}

      {owner && !readOnly && (
        <div className="explorer-upload">
          <label>
            Upload image{" "}
            <input
              ref={uploadInput}
              type="file"
              accept={UPLOAD_ACCEPT}
              disabled={busy}
              onChange={(event) => void onUpload(event)}
            />
          </label>
        </div>
      )}

      {!createMode && message && (
        <Notice kind="error" className="explorer-message">
          {message}
        </Notice>
      )}
      {busy && <p role="status">Saving…</p>}

      {createMode && (
        <form className="explorer-create" onSubmit={(event) => void submitCreate(event)}>
          <label>
            {createMode === "folder" ? "Folder name" : "File name"}
            <input
              autoFocus
              value={newName}
              placeholder={createMode === "folder" ? "notes" : "hello.js"}
              onChange={(event) => setNewName(event.target.value)}
            />
          </label>
          {createMode === "file" && (
            <label>
              Initial text (optional)
              <textarea rows={4} value={initialText} onChange={(event) => setInitialText(event.target.value)} />
            </label>
          )}
          {message && (
            <Notice kind="error" className="explorer-message">
              {message}
            </Notice>
          )}
          <div className="explorer-create-buttons">
            <button type="submit" className="primary" disabled={busy}>
              {busy ? "Saving…" : "Create " + (createMode === "folder" ? "folder" : "file")}
            </button>
            <button type="button" onClick={() => setCreateMode(null)}>
              Cancel
            </button>
          </div>
        </form>
      )}

      <div className="explorer-browser">
        {layout === "list" ? (
          <FolderTree
            entries={entries}
            folder={directory}
            depth={0}
            showHidden={showHidden}
            retro={retro}
            expanded={expanded}
            onToggle={(path) => setExpanded({ ...expanded, [path]: !expanded[path] })}
            onFolder={navigate}
            onFile={onOpenFile}
          />
        ) : entries.length === 0 ? (
          <p className="explorer-empty">This folder is empty.</p>
        ) : (
          <TileGrid
            entries={entries}
            retro={retro}
            onEntry={(entry) => (entry.node.type === "dir" ? navigate(entry.path) : onOpenFile(entry.path))}
          />
        )}
      </div>

      <footer className="explorer-footer">
        <span>{entries.length} items</span>
        <label>
          <input type="checkbox" checked={showHidden} onChange={(event) => setShowHidden(event.target.checked)} /> Show
          hidden files
        </label>
      </footer>
    </section>
  );
}
