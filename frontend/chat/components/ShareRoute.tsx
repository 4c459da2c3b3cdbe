// The page a share link opens: joins the room, then hands over to the chat
// page; when the room cannot be joined it says why and offers the way back.

import { useEffect, useState } from "react";
import { useNavigate, useParams } from "react-router-dom";
import { getClientId } from "../../foundation/identity";
import { getApiBase } from "../../foundation/settings";
import { pageChatService } from "../controllers/pageSession";
import { joinSharedRoom, type ShareJoinEnv } from "../controllers/shareRoute";
import "./ShareRoute.css";

export const LOADING_ROOM = "Loading room...";
export const CANNOT_ACCESS_ROOM = "Cannot Access Room";
export const GO_TO_CHAT = "Go to Chat";

function pageStorage(): ShareJoinEnv["storage"] {
  return {
    getItem: (key) => window.localStorage.getItem(key),
    setItem: (key, value) => window.localStorage.setItem(key, value),
    removeItem: (key) => window.localStorage.removeItem(key),
  };
}

export function ShareRoute({ env }: { env?: Partial<ShareJoinEnv> }) {
  const { roomId } = useParams();
  const navigate = useNavigate();
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    setError(null);
    void joinSharedRoom(
      {
        apiBase: getApiBase(),
        join: (id, body) => pageChatService().rooms.join(id, body),
        storage: pageStorage(),
        clientId: getClientId(),
        now: () => Date.now(),
        navigate: (path, options) => {
          if (live) navigate(path, options);
        },
        ...env,
      },
      roomId,
    ).then((outcome) => {
      if (live && "error" in outcome) setError(outcome.error);
    });
    return () => {
      live = false;
    };
    // The route's room is the only input; the environment is fixed for the page.
  }, [roomId]);

  if (error === null) return <div className="share-route">{LOADING_ROOM}</div>;
  return (
    <div className="share-route" role="alert">
      <h2>{CANNOT_ACCESS_ROOM}</h2>
      <p>{error}</p>
      <button type="button" onClick={() => navigate("/")}>
        {GO_TO_CHAT}
      </button>
    </div>
  );
}
