// The account dialogs on a page of their own, until the chat page places
// them in its header and sidebar. It drives the chat session controller for
// sign-in, sign-out and the session check, exactly as the chat page will,
// without its timers or room work.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { exposeOnDebugPage } from "../foundation/debug";
import { Button } from "../foundation/ui/Button";
import { ChatSessionController } from "../chat/controllers/chatSession";
import { pageSessionEnv } from "../chat/controllers/pageSession";
import type { ChatUser } from "../chat/controllers/records";
import { BanPage } from "../chat/components/BanPage";
import { LoginOverlay } from "../chat/components/LoginOverlay";
import { ReportIssueModal, type ReportIssueModalProps } from "../chat/components/ReportIssueModal";
import { UserProfileMenu } from "../chat/components/UserProfileMenu";
import { VerifyEmailModal } from "../chat/components/VerifyEmailModal";
import type { AuthMode } from "../chat/accounts/signIn";
import "./placeholders.css";

export function AccountsStandIn() {
  const [controller] = useState(
    () =>
      new ChatSessionController(
        pageSessionEnv({ route: () => ({ roomId: null, accessToken: null }), navigate: () => {} }),
      ),
  );
  const state = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  const [login, setLogin] = useState<AuthMode | null>(null);
  const [verifying, setVerifying] = useState(false);
  const [report, setReport] = useState<Omit<ReportIssueModalProps, "onClose"> | null>(null);
  const [user, setUser] = useState<ChatUser | null>(null);

  const disposal = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    // A development re-mount follows its unmount at once: keep the controller.
    if (disposal.current !== null) clearTimeout(disposal.current);
    disposal.current = null;
    void controller.validateSession(false);
    // Until the chat page shows its failed replies, a test opens a report with real error details here.
    exposeOnDebugPage("__OSTRILON_ACCOUNTS_DEBUG__", {
      openReport: (props: Omit<ReportIssueModalProps, "onClose">) => setReport(props),
    });
    return () => {
      disposal.current = setTimeout(() => controller.dispose(), 0);
    };
  }, [controller]);
  useEffect(() => setUser(state.user), [state.user]);

  const ban = state.restriction ?? state.banInfo;
  if (ban) return <BanPage record={ban} clientId={state.clientId} nickname={state.nickname} />;

  return (
    <main className="placeholder-page accounts-stand-in" data-placeholder="Accounts">
      <h1>Account</h1>
      {state.loading ? (
        <p>Loading...</p>
      ) : user ? (
        <>
          <UserProfileMenu
            user={user}
            onLogout={() => void controller.logout()}
            onOpenAccountSettings={() => setVerifying(true)}
          />
          {user.email_verified !== true && <Button onClick={() => setVerifying(true)}>Verify email</Button>}
        </>
      ) : (
        <p className="accounts-stand-in-row">
          <Button variant="primary" onClick={() => setLogin("login")}>
            Sign In
          </Button>
          <Button onClick={() => setLogin("register")}>Sign Up</Button>
        </p>
      )}
      <p>
        <Button title="Send feedback" onClick={() => setReport({ jobId: "", errorType: "feedback" })}>
          💬 Feedback
        </Button>
      </p>
      {login && (
        <LoginOverlay initialMode={login} onLogin={(u) => void controller.login(u)} onClose={() => setLogin(null)} />
      )}
      <VerifyEmailModal
        isOpen={verifying}
        user={user}
        onClose={() => setVerifying(false)}
        onEmailUpdated={(email) => setUser((u) => (u ? { ...u, email, email_verified: false } : u))}
      />
      {report && (
        <ReportIssueModal
          {...report}
          clientId={state.clientId}
          nickname={state.nickname}
          onClose={() => setReport(null)}
        />
      )}
    </main>
  );
}
