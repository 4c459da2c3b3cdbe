// With "?debug=true" in the page address the chat client's protocol layer is reachable from
// the developer console and the end-to-end tests, which until the chat page exists are its
// only driver. It reaches nothing the page's own debug tools do not already reach.
import { exposeOnDebugPage } from "../foundation/debug";
import * as auth from "./api/auth";
import * as errorDetails from "./api/errorDetails";
import * as feedback from "./api/feedback";
import * as http from "./api/http";
import * as jobs from "./api/jobs";
import * as members from "./api/members";
import * as messages from "./api/messages";
import * as models from "./api/models";
import * as redact from "./api/redact";
import * as restriction from "./api/restriction";
import * as roomId from "./api/roomId";
import * as rooms from "./api/rooms";
import * as service from "./api/service";
import * as site from "./api/site";
import * as tokens from "./api/tokens";
import * as chatMessage from "./model/chatMessage";
import * as order from "./model/order";
import * as reconcile from "./model/reconcile";
import * as systemOutput from "./model/systemOutput";

export function exposeChatDebugTools(): void {
  exposeOnDebugPage("__OSTRILON_CHAT_DEBUG__", {
    ...auth,
    ...errorDetails,
    ...feedback,
    ...http,
    ...jobs,
    ...members,
    ...messages,
    ...models,
    ...redact,
    ...restriction,
    ...roomId,
    ...rooms,
    ...site,
    ...tokens,
    ...chatMessage,
    ...order,
    ...reconcile,
    ...systemOutput,
    // The console hands over a Response; the page reads answers whole before it builds the error.
    httpError: async (response: Response, roomId: unknown, prefix?: string) =>
      errorDetails.httpError(
        { status: response.status, headers: response.headers, body: await http.readAnswerJson(response) },
        roomId,
        prefix,
      ),
    createChatService: service.createChatService,
  });
}
