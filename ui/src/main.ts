import "./styles/index.css";
import { createApp } from "vue";
import App from "./App.vue";
import { setWindowTheme } from "./bridge/desktop";
import { themeWord, useTheme } from "./lib/settings/theme";

// The start-up measure reads these marks: every module evaluated, then the first render done.
performance.mark("kivo:modules-run");

// The theme state was settled when lib/theme.ts was evaluated, before anything mounts. The native
// window follows it; a failure there must neither show nor hold up the page.
setWindowTheme(themeWord(useTheme().isDark.value)).catch(() => {});
// Exported so a test that mounts the page can take it down again.
export const app = createApp(App);
app.mount("#app");
performance.mark("kivo:mounted");
