// The product's web name and support address, from the service's one host name.
import { PRODUCTION_HOST } from "../foundation/hosts";

const TLD = PRODUCTION_HOST.slice(PRODUCTION_HOST.lastIndexOf(".") + 1);

/** "Ostrilon.ai": the product word and the service's top-level domain. */
export const WEB_NAME = `Ostrilon.${TLD}`;
/** The same with the domain in capitals, as the navigation bar shows it. */
export const WEB_NAME_CAPS = `Ostrilon.${TLD.toUpperCase()}`;
export const SUPPORT_EMAIL = `support@${PRODUCTION_HOST}`;
