import { useState, type FormEvent } from "react";
import { Link, useSearchParams } from "react-router-dom";
import { NO_RESET_TOKEN, RESETTING, resetInputError, resetWithToken } from "../chat/accounts/emailVerification";
import "./accountPages.css";

/** Completes the password-reset link: sets a new password from the link's token. */
export function ResetPasswordPage() {
  const [params] = useSearchParams();
  const token = params.get("token");
  // Another link opened while the page is shown starts the page afresh.
  return <ResetPasswordLink key={token ?? ""} token={token} />;
}

function ResetPasswordLink({ token }: { token: string | null }) {
  const [password, setPassword] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [error, setError] = useState("");
  const [status, setStatus] = useState<"" | typeof RESETTING | "done">("");

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (!token || status === RESETTING) return;
    setError("");
    const invalid = resetInputError(password, confirmation);
    if (invalid) {
      setError(invalid);
      return;
    }
    setStatus(RESETTING);
    const outcome = await resetWithToken(token, password);
    if (outcome.ok) {
      setPassword("");
      setConfirmation("");
      setStatus("done");
    } else {
      setError(outcome.text);
      setStatus("");
    }
  }

  if (!token) {
    return (
      <main className="account-link-page">
        <div className="account-link-card">
          <p>{NO_RESET_TOKEN}</p>
        </div>
      </main>
    );
  }
  if (status === "done") {
    return (
      <main className="account-link-page">
        <div className="account-link-card">
          <h1>Password Reset!</h1>
          <p>Your password has been reset successfully.</p>
          <Link to="/chat">Go to Chat</Link>
        </div>
      </main>
    );
  }
  return (
    <main className="account-link-page">
      <form className="account-link-card account-link-form" onSubmit={submit}>
        <h1>Reset Password</h1>
        <fieldset disabled={status === RESETTING}>
          <label>
            New password
            <input
              type="password"
              name="new-password"
              autoComplete="new-password"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
          </label>
          <label>
            Confirm password
            <input
              type="password"
              name="confirm-password"
              autoComplete="new-password"
              value={confirmation}
              onChange={(e) => setConfirmation(e.target.value)}
            />
          </label>
          {error && <p className="account-link-error">{error}</p>}
          <button type="submit" className="account-link-button" disabled={status === RESETTING}>
            {status === RESETTING ? RESETTING : "Reset Password"}
          </button>
        </fieldset>
      </form>
    </main>
  );
}
