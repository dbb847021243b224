// Mounts one component for a test under a fresh store, and takes everything down afterwards.

import { createApp, h, type App } from "vue";
import { appStateKey, type AppState } from "@/state/appState";
import { createAppState } from "@/state/createAppState";

const mounted: { app: App; store: AppState }[] = [];

// `props` is read on every render, so a reactive record passes its changes on.
export function mountWithStore(component: object, props: () => Record<string, unknown>) {
  const store = createAppState();
  const root = document.createElement("div");
  document.body.append(root);
  const app = createApp({ render: () => h(component, props()) });
  app.provide(appStateKey, store);
  app.mount(root);
  mounted.push({ app, store });
  return { root, store, app, element: root.firstElementChild as HTMLElement };
}

export function unmountAll() {
  for (const { app, store } of mounted.splice(0)) {
    app.unmount();
    store.stop();
  }
  document.body.innerHTML = "";
}
