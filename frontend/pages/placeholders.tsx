// Stand-ins for the screens that are not written yet. Each says so plainly and
// offers nothing that looks like it works; the real screens replace them in
// the table at the bottom.
import { lazy, type ReactNode } from "react";
import type { AppScreens } from "./App";
import { DisclaimerModal } from "./DisclaimerModal";
import { ChatPage } from "./ChatPage";
import "./placeholders.css";

// Only the chat page and the first-run notice are on the way to the chat input; every
// other screen is fetched when its route or button is first used (the route table and the
// settings button wait for it inside their Suspense boundaries).
const ShareRoute = lazy(() => import("../chat/components/ShareRoute").then((m) => ({ default: m.ShareRoute })));
const BanPage = lazy(() => import("../chat/components/BanPage").then((m) => ({ default: m.BanPage })));
const SettingsPanel = lazy(() =>
  import("../chat/components/SettingsPanel").then((m) => ({ default: m.SettingsPanel })),
);
const ContactPage = lazy(() => import("./ContactPage").then((m) => ({ default: m.ContactPage })));
const ResetPasswordPage = lazy(() => import("./ResetPasswordPage").then((m) => ({ default: m.ResetPasswordPage })));
const VerifyEmailPage = lazy(() => import("./VerifyEmailPage").then((m) => ({ default: m.VerifyEmailPage })));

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
