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
import { JobDetailsModal } from "../chat/components/JobDetailsModal";
import { LoginOverlay } from "../chat/components/LoginOverlay";
import { KickDialog, MembersPanel, ShareDialog } from "../chat/components/MembersPanel";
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
import { useChatSession } from "../chat/hooks/useChatSession";
import { formatRoomId, roomTheme } from "../chat/model/rooms";
import { colorForId } from "../chat/model/timeLabels";
import type { ModelTier } from "../chat/model/tiers";
import { registerDebugTools } from "../foundation/debug";
import "../chat/components/chatPage.css";

export const WELCOME_TEXT =
  "Start typing to work through something. Account-backed chats are stored by the chat service.";
export const SENDING_UNAVAILABLE = "Sending messages is not available in this build yet.";

interface ReportTarget {
  jobId: string;
  errorType: string;
  errorDetails: ErrorDetails | null;
}

export function ChatPage() {
  const { settings, updateSettings, debugMode, setDebugMode } = useAppSettings();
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

  const { state, controller } = useChatSession({
    debug: () => ({ debugMode }),
    onPageReset: () => {
      setMembersOpen(false);
      setAccountOpen(false);
      setShareOpen(false);
      setKickTarget(null);
      setReport(null);
      setJobDetails(null);
    },
  });

  useEffect(
    () =>
      registerDebugTools("chatPage", {
        state: () => controller.getSnapshot(),
      }),
    [controller],
  );

  const room = state.currentRoom;
  const theme = useMemo(() => roomTheme(room), [room]);
  const pending = room ? state.pendingJobs[room] : undefined;
  const shareLink = room ? getApiBase() + servicePath("chat", "share", room) : "";

  const closePanels = () => {
    setMembersOpen(false);
    setAccountOpen(false);
  };
  const openAccount = () => {
    setDrawer(false);
    setAccountOpen(true);
  };

  const download = useCallback(() => {
    if (!room) return;
    if (state.messages.length === 0) {
      window.alert(NO_MESSAGES_ALERT);
      return;
    }
    const now = new Date();
    downloadText(transcriptFileName(room, now), buildTranscript(room, state.messages, {}, now));
  }, [room, state.messages]);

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
        </div>
      )}
    </>
  );

  return (
    <div className="chat-page">
      {drawer && <div className="drawer-layer" onClick={() => setDrawer(false)} />}
      <RoomsSidebar
        open={drawer}
        loading={state.loading}
        user={state.user}
        rooms={state.rooms}
        currentRoom={room}
        chatView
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
          void controller.switchRoom(id).then((ok) => ok && setDrawer(false));
        }}
        onDeleteRoom={(id) => {
          controller.setRoomNotice("");
          if (window.confirm(DELETE_ROOM_CONFIRM)) void controller.deleteRoom(id);
        }}
      />
      <main className="workspace-main">
        <section className="chat-column">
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
              💬 Feedback
            </button>
            {state.tokenBalance && (
              <button type="button" className="token-display" title="Token balance" onClick={openAccount}>
                🪙 {state.tokenBalance.balance.toLocaleString()}
              </button>
            )}
            {debugMode && (
              <button
                type="button"
                className="header-button"
                title="Toggle shell command mode"
                onClick={() => setDebugMode(false)}
              >
                🖥️ ON
              </button>
            )}
          </header>
          {state.grantedNotice !== null && (
            <div className="grant-notice" role="status">
              + {state.grantedNotice.toLocaleString()} daily tokens received! 🪙
            </div>
          )}
          <MessageList
            messages={state.messages}
            header={header}
            user={state.user as { username?: string | null; email?: string | null } | null}
            settings={settings}
            clientId={state.clientId}
            roomTheme={theme}
            onReportIssue={(jobId, errorType) =>
              setReport({
                jobId,
                errorType,
                errorDetails: state.messages.find((m) => m.jobId === jobId)?.errorDetails ?? null,
              })
            }
            onShowDetails={setJobDetails}
          />
          {pending && (
            <div className="pending-reply" aria-live="polite">
              <span className="message-avatar" ref={(el) => el?.style.setProperty("--avatar-color", theme.accent)}>
                O
              </span>
              <span className="pending-name">Ostrilon AI</span>{" "}
              <span className="pending-word">{pending.statusDetail === "processing" ? "processing" : "thinking"}</span>
              <span className="pending-dots" aria-hidden="true">
                <span />
                <span />
                <span />
              </span>
            </div>
          )}
          <div className="chat-input-area">
            <ChatInput
              ref={input}
              onSend={() => window.alert(SENDING_UNAVAILABLE)}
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
        onEmailUpdated={(email) => controller.updateUserEmail(email)}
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
        onEmailUpdated={(email) => controller.updateUserEmail(email)}
      />
      {jobDetails && <JobDetailsModal jobId={jobDetails} onClose={() => setJobDetails(null)} />}
    </div>
  );
}
