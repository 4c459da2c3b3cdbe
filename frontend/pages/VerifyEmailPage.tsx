import { useEffect, useRef, useState } from "react";
import { useNavigate, useSearchParams } from "react-router-dom";
import {
  EXPIRED,
  NO_TOKEN,
  RESEND_SENT,
  RESEND_STATUS,
  VERIFYING,
  resendFromPage,
  verifyToken,
} from "../chat/accounts/emailVerification";
import "./accountPages.css";

export const REDIRECT_MS = 1_500;

/** Completes the e-mail link: confirms the address from the link's token. */
export function VerifyEmailPage() {
  const [params] = useSearchParams();
  const token = params.get("token");
  // Another link opened while the page is shown starts the page afresh.
  return <VerifyEmailLink key={token ?? ""} token={token} />;
}

function VerifyEmailLink({ token }: { token: string | null }) {
  const navigate = useNavigate();
  const [status, setStatus] = useState(token ? VERIFYING : NO_TOKEN);
  const [expired, setExpired] = useState(false);
  const [resendStatus, setResendStatus] = useState("");
  const [needsSignIn, setNeedsSignIn] = useState(false);
  const sentOnce = useRef(false);

  useEffect(() => {
    if (!token || sentOnce.current) return;
    sentOnce.current = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    void verifyToken(token).then((outcome) => {
      setStatus(outcome.text);
      if (outcome.kind === "expired") setExpired(true);
      if (outcome.kind === "verified") timer = setTimeout(() => navigate("/", { replace: true }), REDIRECT_MS);
    });
    return () => clearTimeout(timer);
  }, [token, navigate]);

  async function resend() {
    if (resendStatus === "Sending...") return;
    setResendStatus("Sending...");
    const outcome = await resendFromPage();
    if (outcome.kind === "sent") {
      setResendStatus(RESEND_SENT);
      setExpired(false);
      setStatus(RESEND_STATUS);
    } else if (outcome.kind === "needs-sign-in") {
      setNeedsSignIn(true);
      setResendStatus("");
    } else setResendStatus(outcome.text);
  }

  return (
    <main className="account-link-page">
      <div className="account-link-card">
        <h1>Email Verification</h1>
        <p className="account-link-status" role="status">
          {status}
        </p>
        {expired && !needsSignIn && (
          <>
            <p>You can request a new verification email by clicking below.</p>
            <button
              type="button"
              className="account-link-button"
              disabled={resendStatus === "Sending..."}
              onClick={resend}
            >
              Resend Verification Email
            </button>
          </>
        )}
        {resendStatus && <p>{resendStatus}</p>}
        {needsSignIn && (
          <>
            <p>You need to log in to request a new verification email.</p>
            <button type="button" className="account-link-button" onClick={() => navigate("/chat", { replace: true })}>
              Go to Chat
            </button>
            <p>Log in and you&apos;ll be prompted to verify if needed.</p>
          </>
        )}
      </div>
    </main>
  );
}

export { EXPIRED };
