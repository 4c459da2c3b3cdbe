// The chat page's binding of its controllers: the session and the turns made
// once for the component's life, started on mount, stopped after unmount; the
// component re-renders on every change of either.

import { useEffect, useRef, useState } from "react";
import { useStore } from "./useStore";
import type { ChatSessionState } from "../controllers/chatSession";
import type { ChatTurnsState } from "../controllers/chatTurns";
import { createPageChat, type PageChat } from "../controllers/pageTurns";

export interface ChatPageBinding {
  chat: PageChat;
  session: ChatSessionState;
  turns: ChatTurnsState;
}

export function useChatPage(make: () => PageChat = createPageChat): ChatPageBinding {
  const [chat] = useState(make);
  const stopping = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    // A development re-mount follows its unmount at once: keep the page's
    // chat rather than lose its first check and start over.
    if (stopping.current !== null) clearTimeout(stopping.current);
    stopping.current = null;
    chat.start();
    return () => {
      stopping.current = setTimeout(() => chat.stop(), 0);
    };
  }, [chat]);
  const session = useStore(chat.session.store);
  const turns = useStore(chat.turns.store);
  return { chat, session, turns };
}
