// The product's name, as the assistant signs its replies and the page names it.
export const PRODUCT_NAME = "Ostrilon AI";
