// The chat client's protocol layer: one module per service endpoint with its
// records (api/), and the pure functions that keep the message list (model/).
export * from "./api/auth";
export * from "./api/errorDetails";
export * from "./api/feedback";
export * from "./api/http";
export * from "./api/jobs";
export * from "./api/members";
export * from "./api/messages";
export * from "./api/models";
export * from "./api/redact";
export * from "./api/restriction";
export * from "./api/roomId";
export * from "./api/rooms";
export * from "./api/site";
export * from "./api/tokens";
export * from "./model/chatMessage";
export * from "./model/order";
export * from "./model/reconcile";
export * from "./model/systemOutput";
