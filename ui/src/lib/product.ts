export const productName = "kivo";

// The host of the update feed the build's updater asks; shown in the General settings.
export const updateHost = "updates.kivo-irc.org";
