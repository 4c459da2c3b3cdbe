// The panels and dialogs over the chat page, drawn from the one overlay record: the members
// and account panels (with the layer that closes them), and the share, kick, sign-in,
// verification, report and job-details dialogs. Every action hands back the record it is
// about; the requests behind them are the page's.
import type { Dispatch } from "react";
import type { Settings } from "../../foundation/settings";
import type { ChatUser, RoomMember, TokenBalance } from "../controllers/records";
import { dialogOf, type OverlayAction, type Overlays } from "../model/overlays";
import type { ModelTier } from "../model/tiers";
import { AccountPanel } from "./AccountPanel";
import { JobDetailsModal } from "./JobDetailsModal";
import { LoginOverlay } from "./LoginOverlay";
import { KickDialog, MembersPanel, ShareDialog } from "./MembersPanel";
import { ReportIssueModal } from "./ReportIssueModal";
import { VerifyEmailModal } from "./VerifyEmailModal";

export interface ChatOverlaysProps {
  overlays: Overlays;
  dispatch: Dispatch<OverlayAction>;
  room: string | null;
  user: ChatUser | null;
  clientId: string;
  nickname: string;
  members: readonly RoomMember[];
  isOwner: boolean;
  visibility: "private" | "unlisted";
  shareLink: string;
  balance: TokenBalance | null;
  lastSubmittedJobId: string | null;
  settings: Settings;
  updateSettings: (patch: Partial<Settings>) => void;
  onDownload: () => void;
  onNickname: (text: string) => Promise<void>;
  onLogout: () => void;
  onUnavailableTier: (tier: ModelTier) => void;
  onEmailUpdated: (email: string) => void;
  sendEmailChange: (email: string) => Promise<{ ok: boolean; body: unknown }>;
  onShare: () => Promise<boolean>;
  onMakePrivate: () => Promise<boolean>;
  onKick: (member: RoomMember) => Promise<boolean>;
  onLogin: (user: Record<string, unknown>) => void;
}

export function ChatOverlays(props: ChatOverlaysProps) {
  const { overlays, dispatch } = props;
  const closeDialog = () => dispatch({ type: "dialog", dialog: null });
  const closePanel = () => dispatch({ type: "panel", panel: null });
  const kick = dialogOf(overlays, "kick");
  const login = dialogOf(overlays, "login");
  const verify = dialogOf(overlays, "verify");
  const report = dialogOf(overlays, "report");
  const details = dialogOf(overlays, "jobDetails");
  return (
    <>
      {overlays.panel && <div className="panel-layer" onClick={closePanel} />}
      <MembersPanel
        open={overlays.panel === "members"}
        members={props.members}
        clientId={props.clientId}
        isOwner={props.isOwner}
        nickname={props.nickname}
        nicknameLocked={!!props.user && props.settings.useRealUsername !== false}
        onClose={closePanel}
        onDownload={props.onDownload}
        onKick={(member) => dispatch({ type: "dialog", dialog: { kind: "kick", member } })}
        onNickname={props.onNickname}
      />
      <AccountPanel
        open={overlays.panel === "account"}
        user={props.user}
        settings={props.settings}
        balance={props.balance}
        onClose={closePanel}
        onLogout={props.onLogout}
        onRegister={() => dispatch({ type: "replace", dialog: { kind: "login", mode: "register" } })}
        onVerify={(tierLabel) => dispatch({ type: "dialog", dialog: { kind: "verify", tierLabel } })}
        onUnavailableTier={props.onUnavailableTier}
        onEmailUpdated={props.onEmailUpdated}
        updateSettings={props.updateSettings}
        sendEmailChange={props.sendEmailChange}
      />
      {overlays.dialog?.kind === "share" && props.room && (
        <ShareDialog
          visibility={props.visibility}
          link={props.shareLink}
          onClose={closeDialog}
          onShare={async () => {
            if (await props.onShare()) closeDialog();
          }}
          onMakePrivate={async () => {
            if (await props.onMakePrivate()) closeDialog();
          }}
        />
      )}
      {kick && (
        <KickDialog
          member={kick.member}
          onClose={closeDialog}
          onKick={async () => {
            if (await props.onKick(kick.member)) closeDialog();
          }}
        />
      )}
      {report && (
        <ReportIssueModal
          jobId={report.target.jobId}
          errorType={report.target.errorType}
          errorDetails={report.target.errorDetails}
          lastSubmittedJobId={props.lastSubmittedJobId}
          clientId={props.clientId}
          nickname={props.nickname}
          onClose={closeDialog}
        />
      )}
      {login && <LoginOverlay initialMode={login.mode} onLogin={props.onLogin} onClose={closeDialog} />}
      <VerifyEmailModal
        isOpen={verify !== null}
        onClose={closeDialog}
        user={props.user}
        tierLabel={verify?.tierLabel ?? "Advanced"}
        onEmailUpdated={props.onEmailUpdated}
      />
      {details && <JobDetailsModal jobId={details.jobId} onClose={closeDialog} />}
    </>
  );
}
