import { useState, type FormEvent } from "react";
import { Button } from "../../foundation/ui/Button";
import { Dialog } from "../../foundation/ui/Dialog";
import { FormField } from "../../foundation/ui/FormField";
import { Notice } from "../../foundation/ui/Notice";
import type { ChatUser } from "../controllers/records";
import { isEuropeanZone, type ZoneFacts } from "../accounts/europeanZone";
import { CHOOSE_UPDATES, submitAuth, type AuthMode, type AuthPort } from "../accounts/signIn";
import "./accounts.css";

const TEXTS: Record<
  AuthMode,
  { heading: string; subtitle: string; submit: string; toggle: string; toggleButton: string; to: AuthMode }
> = {
  login: {
    heading: "Welcome Back",
    subtitle: "Sign in to continue",
    submit: "Sign In",
    toggle: "Don't have an account? ",
    toggleButton: "Sign up",
    to: "register",
  },
  register: {
    heading: "Create Account",
    subtitle: "Join to get started",
    submit: "Create Account",
    toggle: "Already have an account? ",
    toggleButton: "Sign in",
    to: "login",
  },
  "forgot-password": {
    heading: "Reset Password",
    subtitle: "Enter your email to receive a reset link",
    submit: "Send Reset Link",
    toggle: "Remember your password? ",
    toggleButton: "Sign in",
    to: "login",
  },
};

export const TERMS_LINE = "By continuing, you agree to our Terms of Service and Privacy Policy";

export interface LoginOverlayProps {
  initialMode?: AuthMode;
  onLogin: (user: ChatUser) => void;
  onClose: () => void;
  /** Tests hand in their own requests and time zone. */
  port?: AuthPort;
  zone?: ZoneFacts;
}

/**
 * Sign-in, registration and the password-reset request. What is typed lives
 * only in this dialog's state, so closing it drops every value, password
 * included.
 */
export function LoginOverlay({ initialMode = "login", onLogin, onClose, port, zone }: LoginOverlayProps) {
  const [mode, setMode] = useState<AuthMode>(initialMode);
  const [european] = useState(() => isEuropeanZone(zone));
  const [identifier, setIdentifier] = useState("");
  const [username, setUsername] = useState("");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [choice, setChoice] = useState<boolean | null>(null);
  const [optIn, setOptIn] = useState(() => !european);
  const [error, setError] = useState("");
  const [success, setSuccess] = useState("");
  const [busy, setBusy] = useState(false);
  const texts = TEXTS[mode];

  function switchMode(next: AuthMode) {
    setMode(next);
    setError("");
    setSuccess("");
  }

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (busy) return;
    setError("");
    setSuccess("");
    if (mode === "register" && european && choice === null) {
      setError(CHOOSE_UPDATES);
      return;
    }
    setBusy(true);
    const outcome = await submitAuth(
      mode,
      {
        email: mode === "login" ? identifier : email,
        username,
        password,
        marketingOptIn: european ? choice === true : optIn,
      },
      port,
    );
    setBusy(false);
    if (outcome.kind === "error") setError(outcome.text);
    else if (outcome.kind === "reset-sent") {
      setMode("login");
      setSuccess(outcome.text);
    } else {
      onLogin(outcome.user);
      onClose();
    }
  }

  return (
    <Dialog title={texts.heading} onClose={onClose} className="login-overlay" overlayClassName="login-overlay-backdrop">
      <p className="accounts-subtitle">{texts.subtitle}</p>
      {error && <Notice kind="error">{error}</Notice>}
      {success && <Notice kind="success">{success}</Notice>}
      <form className="accounts-form" onSubmit={submit}>
        <fieldset disabled={busy}>
          {mode === "login" && (
            <FormField
              label="Email or Username"
              type="text"
              name="identifier"
              autoComplete="username"
              required
              value={identifier}
              onChange={(e) => setIdentifier(e.target.value)}
            />
          )}
          {mode === "register" && (
            <FormField
              label="Username"
              type="text"
              name="username"
              autoComplete="username"
              required
              value={username}
              onChange={(e) => setUsername(e.target.value)}
            />
          )}
          {mode !== "login" && (
            <FormField
              label="Email"
              type="email"
              name="email"
              autoComplete="email"
              required
              value={email}
              onChange={(e) => setEmail(e.target.value)}
            />
          )}
          {mode !== "forgot-password" && (
            <FormField
              label="Password"
              type="password"
              name="password"
              autoComplete={mode === "login" ? "current-password" : "new-password"}
              required
              minLength={6}
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
          )}
          {mode === "register" && european && (
            <div className="accounts-choice" role="radiogroup" aria-label="News mail">
              <p>Would you like updates on new features and improvements?</p>
              <label className="accounts-inline">
                <input type="radio" name="updates" checked={choice === true} onChange={() => setChoice(true)} />
                Yes, keep me in the loop
              </label>
              <label className="accounts-inline">
                <input type="radio" name="updates" checked={choice === false} onChange={() => setChoice(false)} />
                No thanks
              </label>
            </div>
          )}
          {mode === "register" && !european && (
            <label className="accounts-inline">
              <input type="checkbox" name="updates" checked={optIn} onChange={(e) => setOptIn(e.target.checked)} />
              Keep me updated on new features and improvements
            </label>
          )}
          {mode === "login" && (
            <Button variant="link" className="accounts-forgot" onClick={() => switchMode("forgot-password")}>
              Forgot Password?
            </Button>
          )}
          <Button type="submit" variant="primary" className="accounts-submit" disabled={busy}>
            {busy ? "Please wait..." : texts.submit}
          </Button>
        </fieldset>
      </form>
      <p className="accounts-toggle">
        {texts.toggle}
        <Button variant="link" onClick={() => switchMode(texts.to)}>
          {texts.toggleButton}
        </Button>
      </p>
      <p className="accounts-terms">{TERMS_LINE}</p>
    </Dialog>
  );
}
