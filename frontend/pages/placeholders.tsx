// Stand-ins for the screens that are not written yet. Each says so plainly and
// offers nothing that looks like it works; the real screens replace them in
// the table at the bottom.
import { lazy, type ReactNode } from "react";
import type { AppScreens } from "./App";
import { DisclaimerModal } from "./DisclaimerModal";
import { ChatPage } from "./ChatPage";
import "./placeholders.css";

// Only the chat page and the first-run notice are on the way to the chat input; every
// other screen is fetched once the page is up (see preloadScreens) or, at the latest, when
// its route or button is first used (the route table and the settings button wait for it
// inside their Suspense boundaries).
const loadShareRoute = () => import("../chat/components/ShareRoute");
const loadBanPage = () => import("../chat/components/BanPage");
const loadSettingsPanel = () => import("../chat/components/SettingsPanel");
const loadContactPage = () => import("./ContactPage");
const loadResetPasswordPage = () => import("./ResetPasswordPage");
const loadVerifyEmailPage = () => import("./VerifyEmailPage");
const ShareRoute = lazy(() => loadShareRoute().then((m) => ({ default: m.ShareRoute })));
const BanPage = lazy(() => loadBanPage().then((m) => ({ default: m.BanPage })));
const SettingsPanel = lazy(() => loadSettingsPanel().then((m) => ({ default: m.SettingsPanel })));
const ContactPage = lazy(() => loadContactPage().then((m) => ({ default: m.ContactPage })));
const ResetPasswordPage = lazy(() => loadResetPasswordPage().then((m) => ({ default: m.ResetPasswordPage })));
const VerifyEmailPage = lazy(() => loadVerifyEmailPage().then((m) => ({ default: m.VerifyEmailPage })));

/** Fetches the screens left out of the first chat screen, so a first click on one does not wait. */
export function preloadScreens(): void {
  for (const load of [
    loadSettingsPanel,
    loadBanPage,
    loadShareRoute,
    loadContactPage,
    loadVerifyEmailPage,
    loadResetPasswordPage,
  ])
    load().catch(() => {});
}

export const NOT_BUILT = "This page is not built yet.";

function Placeholder({ name, children }: { name: string; children?: ReactNode }) {
  return (
    <main className="placeholder-page" data-placeholder={name}>
      <h1>{name}</h1>
      <p>{NOT_BUILT}</p>
      {children}
    </main>
  );
}

export const placeholderScreens: AppScreens = {
  ChatPage,
  ContactPage,
  VerifyEmailPage,
  ResetPasswordPage,
  ShareRoute: () => <ShareRoute />,
  BanPage: () => <BanPage />,
  DisclaimerModal,
  SettingsPanel: ({ onClose }) => <SettingsPanel onClose={onClose} />,
};
