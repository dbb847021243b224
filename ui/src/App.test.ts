import { afterEach, describe, expect, it, vi } from "vitest";
import { createApp, defineComponent, h } from "vue";
import type { AppState } from "@/state/appState";

const made: AppState[] = [];
vi.mock("@/state/createAppState", async (importOriginal) => {
  const original = await importOriginal<typeof import("@/state/createAppState")>();
  return {
    ...original,
    createAppState: () => {
      const store = original.createAppState();
      store.start = vi.fn(async () => {});
      const stop = store.stop;
      store.stop = vi.fn(() => stop());
      made.push(store);
      return store;
    },
  };
});
const toasts = vi.hoisted(() => ({ error: [] as unknown[][], dismissed: [] as unknown[] }));
vi.mock("vue-sonner", () => {
  const toast = Object.assign(() => "", {
    error: (...args: unknown[]) => toasts.error.push(args),
    dismiss: (id: unknown) => toasts.dismissed.push(id),
  });
  return { toast, Toaster: defineComponent(() => () => h("section", { id: "toasts" })) };
});

afterEach(() => {
  made.splice(0);
  document.body.innerHTML = "";
});

// Loading the whole page tree inside the test takes seconds on a busy machine.
const wholePage = 60_000;

describe("App", () => {
  it("makes one store, starts it once when mounted and stops it when unmounted", async () => {
    const { default: App } = await import("@/App.vue");
    const root = document.createElement("div");
    document.body.append(root);
    const app = createApp(App);
    app.mount(root);

    expect(made).toHaveLength(1);
    const [store] = made;
    expect(store.start).toHaveBeenCalledTimes(1);
    expect(root.querySelector("#kivo-root")?.textContent).toContain("kivo");
    expect(root.querySelector("#toasts")).not.toBeNull();

    store.error = "Server not found.";
    expect(toasts.error.at(-1)).toEqual(["Server not found.", { id: "app-1", duration: Number.POSITIVE_INFINITY }]);

    app.unmount();
    expect(store.stop).toHaveBeenCalledTimes(1);
    const shown = toasts.error.length;
    store.error = "Later.";
    expect(toasts.error).toHaveLength(shown);
  }, wholePage);
});
