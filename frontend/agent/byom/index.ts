export * from "./backendTypes";
export * from "./history";
export * from "./client";
