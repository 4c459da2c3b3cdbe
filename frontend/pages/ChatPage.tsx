// The application's main screen, composed: the rooms sidebar, the file workspace or the chat
// column (header, messages, input) and the overlays above them. The page makes the chat (its
// state modules over the one service client) once, binds its store, and hands each part the
// records it shows and the operations its controls call; nothing here waits or requests.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { useAppSettings } from "../foundation/AppSettingsContext";
import { registerDebugTools } from "../foundation/debug";
import { removeItem } from "../foundation/storage";
import { CHAT_ROOM_ID_KEY } from "../foundation/storageKeys";
import { Button } from "../foundation/ui/Button";
import { BanPage } from "../chat/components/BanPage";
import { ChatColumn } from "../chat/components/ChatColumn";
import { ChatHeader } from "../chat/components/ChatHeader";
import type { ChatInputHandle } from "../chat/components/ChatInput";
import { ChatOverlays } from "../chat/components/ChatOverlays";
import type { AgentCommandState } from "../chat/components/CommandCard";
import { DebugPanel } from "../chat/components/DebugPanel";
import { RoomsSidebar, DELETE_ROOM_CONFIRM } from "../chat/components/RoomsSidebar";
import {
  buildTranscript,
  downloadText,
  NO_MESSAGES_ALERT,
  transcriptFileName,
} from "../chat/components/roomTranscript";
import { queueNotice } from "../chat/controllers/chatTurns";
import { createPageChat, takeDraft } from "../chat/controllers/pageTurns";
import { useChatPage } from "../chat/hooks/useChatTurns";
import { useStore } from "../chat/hooks/useStore";
import { NO_OVERLAYS, overlaysReducer } from "../chat/model/overlays";
import { suggestPrompts } from "../chat/model/prompts";
import { NO_ROOM, roomTheme } from "../chat/model/rooms";
import { defaultTier, type ModelTier } from "../chat/model/tiers";
import { CloseFileDialog } from "../files/CloseFileDialog";
import { useWorkspaceView } from "../files/useWorkspaceView";
import { WorkspacePane } from "../files/WorkspacePane";
import { vfs } from "../vfs/VirtualFileSystem";
import { DetachedDrafts, WorkspaceTabStrip } from "../files/WorkspaceTabs";
import { pageMounts, stopPageMounts } from "./startupMounts";
import { useChatFocus } from "./useChatFocus";
import "../chat/components/chatPage.css";

export { WELCOME_TEXT } from "../chat/components/ChatColumn";
const SUGGESTION_COUNT = 3;

export function ChatPage() {
  const { settings, updateSettings, debugMode, setDebugMode, agentToolsEnabled } = useAppSettings();
  const [drawer, setDrawer] = useState(false);
  const [overlays, dispatch] = useReducer(overlaysReducer, NO_OVERLAYS);
  const input = useRef<ChatInputHandle>(null);

  const {
    chat,
    session: state,
    turns,
  } = useChatPage(() =>
    createPageChat({
      // A new session closes whatever the old one had open.
      session: { onPageReset: () => dispatch({ type: "closeAll" }) },
    }),
  );
  const controller = chat.session;
  const debugFlags = useStore(chat.turns.debugFlags);
  useEffect(() => {
    chat.turns.setDebugFlags({ debugMode });
  }, [chat, debugMode]);
  // A retry puts its text back into the input, every time, the same text too.
  useEffect(() => {
    if (turns.inputSerial > 0) input.current?.setInputValue(turns.inputText);
  }, [turns.inputSerial]);
  // A text that found no room before a reload comes back as the input's draft.
  useEffect(() => {
    const draft = takeDraft();
    if (draft) input.current?.setInputValue(draft);
  }, []);
  useEffect(
    () =>
      registerDebugTools("chatPage", {
        state: () => controller.getSnapshot(),
        turns: () => chat.turns.getSnapshot(),
      }),
    [chat, controller],
  );

  // The mounts follow the session: who is signed in, whether the check is through, a
  // restriction, and the page's client id (a page reset mounts again).
  const userId =
    state.user && (typeof state.user.id === "string" || typeof state.user.id === "number") ? state.user.id : null;
  const restricted = state.restriction ?? state.banInfo;
  useEffect(() => {
    void pageMounts.update({
      agentToolsEnabled,
      userId,
      sessionLoading: state.loading,
      banInfo: restricted ?? null,
      shellMode: String(settings.shellMode),
      clientId: state.clientId,
    });
  }, [agentToolsEnabled, userId, state.loading, restricted, settings.shellMode, state.clientId]);
  useEffect(() => stopPageMounts, []);

  const room = state.currentRoom;
  const closeDrawer = useCallback(() => setDrawer(false), []);
  const workspace = useWorkspaceView({ agentToolsEnabled, room, closeDrawer });
  const theme = useMemo(() => roomTheme(room), [room]);
  // Fresh suggestions for each room, and again whenever its list empties.
  const listEmpty = state.messages.length === 0;
  const suggestions = useMemo(() => (listEmpty ? suggestPrompts(SUGGESTION_COUNT) : []), [room, listEmpty]);
  const pending = room ? state.pendingJobs[room] : undefined;
  // The card shows an empty output for a command still running, and says so when it waits for Run or Skip.
  const held = turns.pendingCommand;
  const commandStates = useMemo(() => {
    const shown: Record<string, AgentCommandState> = {};
    for (const [key, value] of Object.entries(turns.commandStates)) {
      const waiting = value.status === "running" && held?.roomId === room && held.command === value.command;
      shown[key] = { ...value, status: waiting ? "waiting" : value.status, output: value.output ?? "" };
    }
    return shown;
  }, [turns.commandStates, held, room]);

  const openAccount = () => {
    setDrawer(false);
    dispatch({ type: "panel", panel: "account" });
    // The panel lists the tiers: their descriptions come from a fresh model list.
    void controller.fetchModels(true);
  };
  const pageElement = useRef<HTMLDivElement>(null);
  useChatFocus({
    focusInput: () => input.current?.focus(),
    room,
    overlayOpen: drawer || overlays.panel !== null || overlays.dialog !== null || !!workspace.tabs.pendingClose,
    closeTopPanel: () => {
      if (overlays.panel !== null) {
        dispatch({ type: "panel", panel: null });
        return true;
      }
      if (drawer) {
        setDrawer(false);
        return true;
      }
      return false;
    },
    page: pageElement,
  });
  const download = useCallback(() => {
    if (!room) return;
    if (state.messages.length === 0) {
      window.alert(NO_MESSAGES_ALERT);
      return;
    }
    const now = new Date();
    downloadText(transcriptFileName(room, now), buildTranscript(room, state.messages, commandStates, now));
  }, [room, state.messages, commandStates]);
  const onUnavailableTier = (tier: ModelTier) =>
    dispatch({
      type: "dialog",
      dialog: state.user ? { kind: "verify", tierLabel: tier.label } : { kind: "login", mode: "register" },
    });

  if (state.roomError) {
    return (
      <div className="chat-container">
        <p className="chat-error">{state.roomError}</p>
        <div className="chat-error-buttons">
          <Button
            variant="primary"
            onClick={() => {
              removeItem(CHAT_ROOM_ID_KEY);
              window.location.hash = "#/";
              window.location.reload();
            }}
          >
            Create New Room
          </Button>
          <Button onClick={() => window.location.reload()}>Retry</Button>
        </div>
      </div>
    );
  }
  if (restricted) return <BanPage record={restricted} clientId={state.clientId} nickname={state.nickname} />;

  const newestDetails = [...state.messages].reverse().find((m) => m.errorDetails)?.errorDetails ?? null;
  const onBalanceOverride = (value: number | null) => {
    chat.turns.setDebugFlags({ balanceOverride: value });
    if (value === null) void controller.fetchTokenBalance();
    else controller.showBalanceOverride(value);
  };
  const debug = debugMode && (
    <>
      <button
        type="button"
        className="header-button"
        title="Toggle shell command mode"
        onClick={() => setDebugMode(false)}
      >
        🖥️ ON
      </button>
      <DebugPanel
        flags={debugFlags}
        onFlag={(flag, on) => chat.turns.setDebugFlags({ [flag]: on })}
        onBalanceOverride={onBalanceOverride}
        info={{
          room,
          messages: state.messages.length,
          members: state.members.length,
          owner: state.isOwner,
          visibility: state.visibility,
          loading: !!pending,
          currentJob: pending?.jobId ?? null,
        }}
      />
    </>
  );

  return (
    <div className="chat-page" ref={pageElement}>
      {drawer && <div className="drawer-layer" onClick={() => setDrawer(false)} />}
      <RoomsSidebar
        open={drawer}
        loading={state.loading}
        user={state.user}
        rooms={state.rooms}
        currentRoom={room}
        chatView={!workspace.showing}
        notice={state.roomNotice}
        onClose={() => setDrawer(false)}
        onSignIn={(mode) => dispatch({ type: "dialog", dialog: { kind: "login", mode } })}
        onLogout={() => void controller.logout()}
        onOpenAccount={openAccount}
        onCreateRoom={() => {
          setDrawer(false);
          void controller.createRoom();
        }}
        onJoinRoom={async (text) => {
          workspace.showChat();
          const joined = await controller.joinRoomById(text);
          if (joined) setDrawer(false);
          return joined;
        }}
        onSwitchRoom={(id) => {
          workspace.showChat();
          void controller.switchRoom(id).then((ok) => ok && setDrawer(false));
        }}
        onDeleteRoom={(id) => {
          controller.setRoomNotice("");
          if (window.confirm(DELETE_ROOM_CONFIRM)) void controller.deleteRoom(id);
        }}
        tabs={
          agentToolsEnabled && (
            <>
              <WorkspaceTabStrip
                openFiles={workspace.tabs.openFiles}
                view={workspace.tabs.view}
                onExplorer={workspace.showExplorer}
                onSelect={workspace.select}
                onRequestClose={workspace.requestClose}
              />
              <DetachedDrafts onOpen={workspace.openFile} />
            </>
          )
        }
      />
      <main className="workspace-main">
        {workspace.showing && (
          <WorkspacePane
            view={workspace.tabs.view}
            directory={workspace.tabs.directory}
            onDirectory={workspace.openDirectory}
            onOpenFile={workspace.openFile}
            onMenu={() => setDrawer(true)}
          />
        )}
        <ChatColumn
          hidden={workspace.showing}
          header={
            <ChatHeader
              room={room}
              visibility={state.visibility}
              balance={state.tokenBalance}
              selectedTier={state.tierChoices[room ?? NO_ROOM] || defaultTier(state.user).id}
              user={state.user}
              onMenu={() => setDrawer(true)}
              onLogo={() => window.location.reload()}
              onShare={() => dispatch({ type: "dialog", dialog: { kind: "share" } })}
              onMembers={() => dispatch({ type: "panel", panel: "members" })}
              onFeedback={() =>
                dispatch({
                  type: "dialog",
                  dialog: { kind: "report", target: { jobId: "", errorType: "feedback", errorDetails: newestDetails } },
                })
              }
              onAccount={openAccount}
              onSelectTier={(tier) => controller.setTierChoice(room ?? NO_ROOM, tier)}
              onUnavailableTier={onUnavailableTier}
              debug={debug}
            />
          }
          room={room}
          messages={state.messages}
          visibility={state.visibility}
          hasMoreHistory={state.hasMoreHistory}
          pending={pending}
          held={turns.heldTexts}
          heldNotice={queueNotice}
          grantedNotice={state.grantedNotice}
          pendingCommand={turns.pendingCommand?.roomId === room ? turns.pendingCommand : null}
          suggestions={suggestions}
          theme={theme}
          commandStates={commandStates}
          bubbles={{
            agentCommandsEnabled: agentToolsEnabled,
            onOpenWorkspacePath: workspace.openWorkspacePath,
            workspaceFiles: vfs,
            onRetry: (message) => chat.turns.retry(message),
            user: state.user as { username?: string | null; email?: string | null } | null,
            settings,
            clientId: state.clientId,
            onReportIssue: (jobId, errorType, errorDetails) =>
              dispatch({ type: "dialog", dialog: { kind: "report", target: { jobId, errorType, errorDetails } } }),
            onShowDetails: (jobId) => dispatch({ type: "dialog", dialog: { kind: "jobDetails", jobId } }),
          }}
          input={input}
          onSuggestion={(text) => input.current?.setInputValue(text)}
          onLoadOlder={() => controller.loadOlderMessages()}
          onSend={(text) => void chat.turns.handleSend(text)}
          onKeepWaiting={(slow) => room && controller.setPendingJob(room, { ...slow, isSoftTimeout: false })}
          onRetryPending={() => chat.turns.retryPending()}
          onReportPending={(slow) =>
            dispatch({
              type: "dialog",
              dialog: { kind: "report", target: { jobId: slow.jobId, errorType: "job_timeout", errorDetails: null } },
            })
          }
          onCommandAnswer={(run) => chat.turns.answerPendingCommand(run)}
        />
      </main>
      <ChatOverlays
        overlays={overlays}
        dispatch={dispatch}
        room={room}
        user={state.user}
        clientId={state.clientId}
        nickname={state.nickname}
        members={state.members}
        isOwner={state.isOwner}
        visibility={state.visibility}
        shareLink={room ? controller.service.rooms.shareLink(room) : ""}
        balance={state.tokenBalance}
        lastSubmittedJobId={turns.lastSubmittedJobId}
        settings={settings}
        updateSettings={updateSettings}
        onDownload={download}
        onNickname={(text) => controller.changeNickname(text)}
        onLogout={() => void controller.logout()}
        onUnavailableTier={onUnavailableTier}
        onEmailUpdated={(email) => chat.view.onEmailUpdated(email)}
        sendEmailChange={(email) => controller.service.account.changeEmail(email)}
        onShare={async () => (await controller.shareRoom()) !== null}
        onMakePrivate={() => controller.makeRoomPrivate()}
        onKick={(member) => controller.kickMember(member.client_id)}
        onLogin={(user) => {
          void controller.login(user, room);
          dispatch({ type: "dialog", dialog: null });
        }}
      />
      {workspace.tabs.pendingClose && (
        <CloseFileDialog
          path={workspace.tabs.pendingClose}
          onClose={() => workspace.finishClose(workspace.tabs.pendingClose as string)}
          onCancel={workspace.cancelClose}
        />
      )}
    </div>
  );
}
