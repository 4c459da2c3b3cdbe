// The service's sites come from the one file the host's fetch scope is also
// built from, so the page can never aim at a site the host would refuse.
import hosts from "../../config/service-hosts.json";

export const PRODUCTION_HOST: string = hosts.production;
export const SECOND_HOST: string = hosts.second;
export const GOOGLE_API_HOST: string = hosts.googleApi;

export const PRODUCTION_ORIGIN = `https://${PRODUCTION_HOST}`;
export const CANARY_ORIGIN = `https://canary.${PRODUCTION_HOST}`;
export const SECOND_ORIGIN = `https://${SECOND_HOST}`;
export const SECOND_CANARY_ORIGIN = `https://canary.${SECOND_HOST}`;
export const GOOGLE_API_ORIGIN = `https://${GOOGLE_API_HOST}`;

/** The development service that "localhost" in the settings stands for. */
export const LOCALHOST_BASE = "http://localhost:7890";

/** The application's own URL scheme and the origin of its pages. */
export const APP_SCHEME = "ostrilon";
export const APP_ORIGIN = `${APP_SCHEME}://localhost`;
