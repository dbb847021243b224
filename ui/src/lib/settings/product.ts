export const productName = "kivo";

// The host of the update feed the build's updater asks (the endpoint in src/update/update_config.hpp);
// shown in the General settings.
export const updateHost = "updates.kivo.example";
