// The application's main screen: the rooms sidebar, the chat column and the
// panels on the right, drawn from the session controller's state. The
// requests and timers live in the controller; this file only decides what
// shows and which operation each control calls.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useAppSettings } from "../foundation/AppSettingsContext";
import { PRODUCTION_ORIGIN } from "../foundation/hosts";
import { removeItem } from "../foundation/storage";
import { CHAT_ROOM_ID_KEY } from "../foundation/storageKeys";
import { getApiBase } from "../foundation/settings";
import { Button } from "../foundation/ui/Button";
import { chatApiFetch, servicePath } from "../chat/api/http";
import type { ErrorDetails } from "../chat/api/errorDetails";
import { AccountPanel, emailChangeRequest } from "../chat/components/AccountPanel";
import { BanPage } from "../chat/components/BanPage";
import { ChatInput, DEFAULT_PLACEHOLDER, QUEUE_PLACEHOLDER, type ChatInputHandle } from "../chat/components/ChatInput";
import type { AgentCommandState } from "../chat/components/CommandCard";
import { DebugPanel } from "../chat/components/DebugPanel";
import { JobProgressBar } from "../chat/components/JobProgressBar";
import { ModelSelector } from "../chat/components/ModelSelector";
import { TokenDisplay } from "../chat/components/TokenDisplay";
import { JobDetailsModal } from "../chat/components/JobDetailsModal";
import { LoginOverlay } from "../chat/components/LoginOverlay";
import { KickDialog, MembersPanel, ShareDialog } from "../chat/components/MembersPanel";
import { avatarColorRef } from "../chat/components/MessageBubble";
import { MessageList } from "../chat/components/MessageList";
import { ReportIssueModal } from "../chat/components/ReportIssueModal";
import { RoomsSidebar, DELETE_ROOM_CONFIRM, colorRef } from "../chat/components/RoomsSidebar";
import { VerifyEmailModal } from "../chat/components/VerifyEmailModal";
import {
  buildTranscript,
  downloadText,
  NO_MESSAGES_ALERT,
  transcriptFileName,
} from "../chat/components/roomTranscript";
import type { RoomMember } from "../chat/controllers/records";
import { createPageChat } from "../chat/controllers/pageTurns";
import { useChatPage } from "../chat/hooks/useChatTurns";
import { formatRoomId, roomTheme } from "../chat/model/rooms";
import { colorForId } from "../chat/model/timeLabels";
import { suggestPrompts } from "../chat/model/prompts";
import { defaultTier, tierCaption, type ModelTier } from "../chat/model/tiers";
import { registerDebugTools } from "../foundation/debug";
import { CloseFileDialog } from "../files/CloseFileDialog";
import { WorkspacePane } from "../files/WorkspacePane";
import { DetachedDrafts, WorkspaceTabStrip } from "../files/WorkspaceTabs";
import { pageMounts } from "./startupMounts";
import { useChatFocus } from "./useChatFocus";
import { useWorkspaceView } from "./useWorkspaceView";
import "../chat/components/chatPage.css";

export const WELCOME_TEXT =
  "Start typing to work through something. Account-backed chats are stored by the chat service.";
const SUGGESTION_COUNT = 3;
/** Above a command of a shared room that waits for the user's Run or Skip. */
export const RUN_COMMAND_QUESTION = "The assistant wants to run this command in your workspace:";

interface ReportTarget {
  jobId: string;
  errorType: string;
  errorDetails: ErrorDetails | null;
}

export function ChatPage() {
  const { settings, updateSettings, debugMode, setDebugMode, agentToolsEnabled } = useAppSettings();
  const [drawer, setDrawer] = useState(false);
  const [membersOpen, setMembersOpen] = useState(false);
  const [accountOpen, setAccountOpen] = useState(false);
  const [shareOpen, setShareOpen] = useState(false);
  const [kickTarget, setKickTarget] = useState<RoomMember | null>(null);
  const [login, setLogin] = useState<"login" | "register" | null>(null);
  const [verify, setVerify] = useState<string | null>(null);
  const [report, setReport] = useState<ReportTarget | null>(null);
  const [jobDetails, setJobDetails] = useState<string | null>(null);
  const [olderBusy, setOlderBusy] = useState(false);
  const input = useRef<ChatInputHandle>(null);

  const {
    chat,
    session: state,
    turns,
  } = useChatPage(() =>
    createPageChat({
      session: {
        // A new session closes whatever the old one had open.
        onPageReset: () => {
          setMembersOpen(false);
          setAccountOpen(false);
          setShareOpen(false);
          setKickTarget(null);
          setReport(null);
          setJobDetails(null);
        },
      },
    }),
  );
  const controller = chat.session;
  useEffect(() => {
    chat.turns.debug.debugMode = debugMode;
  }, [chat, debugMode]);
  // A retry puts its text back into the input.
  useEffect(() => {
    if (turns.inputText) input.current?.setInputValue(turns.inputText);
  }, [turns.inputText]);

  useEffect(
    () =>
      registerDebugTools("chatPage", {
        state: () => controller.getSnapshot(),
        turns: () => chat.turns.getSnapshot(),
      }),
    [chat, controller],
  );

  // The mounts follow the session: who is signed in, whether the check is through, a restriction.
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
    });
  }, [agentToolsEnabled, userId, state.loading, restricted, settings.shellMode]);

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
  const shareLink = room ? getApiBase() + servicePath("chat", "share", room) : "";

  const closePanels = () => {
    setMembersOpen(false);
    setAccountOpen(false);
  };
  const openAccount = () => {
    setDrawer(false);
    setAccountOpen(true);
  };
  const pageElement = useRef<HTMLDivElement>(null);
  useChatFocus({
    focusInput: () => input.current?.focus(),
    room,
    overlayOpen:
      drawer ||
      membersOpen ||
      accountOpen ||
      shareOpen ||
      !!kickTarget ||
      !!login ||
      verify !== null ||
      !!report ||
      !!jobDetails ||
      !!workspace.tabs.pendingClose,
    closeTopPanel: () => {
      if (membersOpen || accountOpen) {
        closePanels();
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

  const onLogin = (user: Record<string, unknown>) => {
    void controller.login(user);
    setLogin(null);
    if (room) {
      chatApiFetch(servicePath("api", "claim-rooms"), {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ client_id: state.clientId, room_id: room }),
      }).catch((error) => console.error("Failed to claim room:", error));
    }
  };

  const onUnavailableTier = (tier: ModelTier) => {
    if (!state.user) setLogin("register");
    else setVerify(tier.label);
  };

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
  const restriction = state.restriction ?? state.banInfo;
  if (restriction) return <BanPage record={restriction} clientId={state.clientId} nickname={state.nickname} />;

  const newestDetails = [...state.messages].reverse().find((m) => m.errorDetails)?.errorDetails ?? null;
  const selectedTier = (room && state.tierChoices[room]) || defaultTier(state.user).id;
  const caption = pending?.modelTier ? tierCaption(pending.modelTier, undefined, pending.runnerTypeLabel) : null;
  const debugFlags = chat.turns.debug;
  const onBalanceOverride = (value: number | null) => {
    chat.turns.setDebugFlags({ balanceOverride: value });
    if (value === null) void controller.fetchTokenBalance();
    else controller.showBalanceOverride(value);
  };
  const showOlder = state.hasMoreHistory && state.messages.length >= 50;
  const empty = state.messages.length === 0 && !pending;

  const header = (
    <>
      {showOlder && (
        <div className="load-older">
          <Button
            busy={olderBusy}
            onClick={async () => {
              setOlderBusy(true);
              try {
                await controller.loadOlderMessages();
              } finally {
                setOlderBusy(false);
              }
            }}
          >
            Load Older Messages
          </Button>
        </div>
      )}
      {empty && (
        <div className="welcome-block">
          <p>{WELCOME_TEXT}</p>
          {room && (
            <p className="welcome-hint">
              {state.visibility === "private" ? "🔒 Private room" : "🔗 Shared room"} —{" "}
              {state.visibility === "private" ? "Click the lock to share" : "Anyone with the link can join"}
            </p>
          )}
          <div className="suggested-prompts">
            {suggestions.map((text) => (
              <button
                key={text}
                type="button"
                className="suggested-prompt"
                onClick={() => input.current?.setInputValue(text)}
              >
                {text}
              </button>
            ))}
          </div>
        </div>
      )}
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
        onSignIn={(mode) => setLogin(mode)}
        onLogout={() => void controller.logout()}
        onOpenAccount={openAccount}
        onCreateRoom={() => {
          setDrawer(false);
          void controller.createRoom();
        }}
        onJoinRoom={(text) => void controller.joinRoomById(text)}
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
        {/* Hidden, not unmounted, while a file shows: the draft in the input and the
            scroll position are still there on the way back. */}
        <section className="chat-column" hidden={workspace.showing}>
          <header className="chat-header">
            <button type="button" className="menu-button" aria-label="Open rooms" onClick={() => setDrawer(true)}>
              ☰
            </button>
            <a className="logo" href="#/" onClick={() => window.location.reload()}>
              Ostrilon<span className="logo-suffix">.ai</span>
            </a>
            {room && (
              <span className="room-info">
                <span className="room-label">Room:</span>
                <span className="room-badge" ref={colorRef(colorForId(room))}>
                  {formatRoomId(room)}
                </span>
                <button
                  type="button"
                  className="visibility-button"
                  title={
                    state.visibility === "private" ? "Private room - click to share" : "Shared room - click to manage"
                  }
                  onClick={() => setShareOpen(true)}
                >
                  {state.visibility === "private" ? "🔒" : "🔗"}
                </button>
              </span>
            )}
            <span className="header-spacer" />
            <button type="button" className="header-button" title="Room Members" onClick={() => setMembersOpen(true)}>
              👥
            </button>
            <button
              type="button"
              className="header-button"
              title="Send feedback"
              onClick={() => setReport({ jobId: "", errorType: "feedback", errorDetails: newestDetails })}
            >
              💬 <span className="header-label">Feedback</span>
            </button>
            <TokenDisplay balanceData={state.tokenBalance} onClick={openAccount} />
            <ModelSelector
              selectedModel={selectedTier}
              onSelectModel={(tier) => room && controller.setTierChoice(room, tier)}
              user={state.user}
              onUnavailableModelClick={onUnavailableTier}
            />
            {debugMode && (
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
            )}
          </header>
          {state.grantedNotice !== null && (
            <div className="grant-notice" role="status">
              + {state.grantedNotice.toLocaleString()} daily tokens received! 🪙
            </div>
          )}
          <MessageList
            messages={state.messages}
            agentCommandStates={commandStates}
            agentCommandsEnabled={agentToolsEnabled}
            onOpenWorkspacePath={workspace.openWorkspacePath}
            onRetry={(text) => chat.turns.retryMessage(text)}
            header={header}
            user={state.user as { username?: string | null; email?: string | null } | null}
            settings={settings}
            clientId={state.clientId}
            roomTheme={theme}
            onReportIssue={(jobId, errorType, errorDetails) => setReport({ jobId, errorType, errorDetails })}
            onShowDetails={setJobDetails}
            footer={
              <>
                {pending && (
                  <div className="pending-reply message-wrapper left" aria-live="polite">
                    <span className="message-avatar" ref={avatarColorRef(theme.accent)}>
                      O
                    </span>
                    <div className="pending-body message-bubble">
                      <div className="pending-line">
                        <span className="pending-name">Ostrilon AI</span>{" "}
                        <span className="pending-word">
                          {pending.statusDetail === "processing" ? "processing" : "thinking"}
                        </span>
                        <span className="pending-dots" aria-hidden="true">
                          <span />
                          <span />
                          <span />
                        </span>
                      </div>
                      <JobProgressBar
                        estimatedMs={pending.estimatedMs}
                        claimedAt={pending.claimedAt}
                        status={pending.statusDetail}
                        serverProgress={pending.progress}
                      />
                      {caption && <div className="pending-caption">Using {caption}</div>}
                    </div>
                  </div>
                )}
                {pending?.isSoftTimeout && (
                  <div className="soft-timeout-notice" role="status">
                    <strong className="soft-timeout-title">Still processing your request...</strong>
                    <span>The model is taking longer than usual. It may still complete.</span>
                    <div className="soft-timeout-buttons">
                      <Button
                        onClick={() => room && controller.setPendingJob(room, { ...pending, isSoftTimeout: false })}
                      >
                        Keep Waiting
                      </Button>
                      <Button title="Retry free within 30 minutes" onClick={() => chat.turns.retryMessage()}>
                        Retry ↻
                      </Button>
                      <Button
                        onClick={() =>
                          setReport({ jobId: pending.jobId, errorType: "job_timeout", errorDetails: null })
                        }
                      >
                        Report
                      </Button>
                    </div>
                  </div>
                )}
                {turns.pendingCommand && turns.pendingCommand.roomId === room && (
                  <div className="pending-command" role="status">
                    <span>{RUN_COMMAND_QUESTION}</span>
                    <pre className="pending-command-text">
                      <code>{turns.pendingCommand.command}</code>
                    </pre>
                    <div className="soft-timeout-buttons">
                      <Button variant="primary" onClick={() => chat.turns.answerPendingCommand(true)}>
                        Run
                      </Button>
                      <Button onClick={() => chat.turns.answerPendingCommand(false)}>Skip</Button>
                    </div>
                  </div>
                )}
              </>
            }
          />
          <div className="chat-input-bar">
            <ChatInput
              ref={input}
              onSend={(text) => void chat.turns.handleSend(text)}
              placeholder={pending ? QUEUE_PLACEHOLDER : DEFAULT_PLACEHOLDER}
            />
            <p className="disclaimer">
              Ostrilon is for thinking through ideas — not a replacement for professional help or human connection.{" "}
              <a href={`${PRODUCTION_ORIGIN}/terms/`} target="_blank" rel="noopener noreferrer">
                Terms
              </a>
              {" · "}
              <a href={`${PRODUCTION_ORIGIN}/privacy/`} target="_blank" rel="noopener noreferrer">
                Privacy
              </a>
            </p>
          </div>
        </section>
      </main>
      {(membersOpen || accountOpen) && <div className="panel-layer" onClick={closePanels} />}
      <MembersPanel
        open={membersOpen}
        members={state.members}
        clientId={state.clientId}
        isOwner={state.isOwner}
        nickname={state.nickname}
        nicknameLocked={!!state.user && settings.useRealUsername !== false}
        onClose={() => setMembersOpen(false)}
        onDownload={download}
        onKick={setKickTarget}
        onNickname={(text) => controller.changeNickname(text)}
      />
      <AccountPanel
        open={accountOpen}
        user={state.user}
        settings={settings}
        balance={state.tokenBalance}
        onClose={() => setAccountOpen(false)}
        onLogout={() => void controller.logout()}
        onRegister={() => {
          setAccountOpen(false);
          setLogin("register");
        }}
        onVerify={(label) => setVerify(label)}
        onUnavailableTier={onUnavailableTier}
        onEmailUpdated={(email) => chat.view.onEmailUpdated(email)}
        updateSettings={updateSettings}
        sendEmailChange={emailChangeRequest(chatApiFetch)}
      />
      {shareOpen && room && (
        <ShareDialog
          visibility={state.visibility}
          link={shareLink}
          onClose={() => setShareOpen(false)}
          onShare={async () => {
            if (await controller.shareRoom()) setShareOpen(false);
          }}
          onMakePrivate={async () => {
            if (await controller.makeRoomPrivate()) setShareOpen(false);
          }}
        />
      )}
      {kickTarget && (
        <KickDialog
          member={kickTarget}
          onClose={() => setKickTarget(null)}
          onKick={async () => {
            if (await controller.kickMember(kickTarget.client_id)) setKickTarget(null);
          }}
        />
      )}
      {report && (
        <ReportIssueModal
          jobId={report.jobId}
          errorType={report.errorType}
          errorDetails={report.errorDetails}
          clientId={state.clientId}
          nickname={state.nickname}
          onClose={() => setReport(null)}
        />
      )}
      {login && <LoginOverlay initialMode={login} onLogin={onLogin} onClose={() => setLogin(null)} />}
      <VerifyEmailModal
        isOpen={verify !== null}
        onClose={() => setVerify(null)}
        user={state.user}
        tierLabel={verify ?? "Advanced"}
        onEmailUpdated={(email) => chat.view.onEmailUpdated(email)}
      />
      {workspace.tabs.pendingClose && (
        <CloseFileDialog
          path={workspace.tabs.pendingClose}
          onClose={() => workspace.finishClose(workspace.tabs.pendingClose as string)}
          onCancel={workspace.cancelClose}
        />
      )}
      {jobDetails && <JobDetailsModal jobId={jobDetails} onClose={() => setJobDetails(null)} />}
    </div>
  );
}
