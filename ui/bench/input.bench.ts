// The input bar, member list and channel finder on large data: a Tab completion step and a
// "members" event in a channel of 5 000, a search answer shown in the channel finder, and one
// keystroke in the input bar while a conversation of 100 000 lines is shown.

import { TooltipProvider } from "reka-ui";
import { bench, describe, vi } from "vitest";
import { createApp, defineComponent, h, nextTick, toRaw } from "vue";
import type { ChannelListSearch, Server } from "@/bridge/records";
import { heldBackend } from "@/bridge/heldBackend";
import AppShell from "@/components/shell/AppShell.vue";
import ChannelFinder from "@/components/input/ChannelFinder.vue";
import UserList from "@/components/members/UserList.vue";
import { complete } from "@/lib/input/completion";
import { sortMembers } from "@/lib/text/names";
import { appStateKey, serverState, type AppState } from "@/state/appState";
import { createAppState } from "@/state/createAppState";
import { applyEvent, applySnapshot } from "@/state/live";
import type { Line } from "@/state/serverState";
import { member, sequenced, snapshot } from "@/state/testFixtures";

const memberCount = 5000;
const letters = "abcdefghijklmnopqrstuvwxyz";
const nick = (n: number) => `${letters[n % 26]}${letters[(n >> 5) % 26]}${letters[(n >> 9) % 26]}user${n}`;
const modes = (n: number) => (n % 50 === 0 ? "o" : n % 10 === 0 ? "v" : "");
const members = Array.from({ length: memberCount }, (_, n) => member(nick(n), modes(n)));
const nicks = members.map((m) => m.nickname);

function mountIn(store: AppState, component: object, props: Record<string, unknown> = {}) {
  const root = document.createElement("div");
  document.body.append(root);
  const app = createApp({ render: () => h(component, props) });
  app.provide(appStateKey, store);
  app.mount(root);
  return root;
}

// A store with one connected server showing `channel` (or the server's own view), `setup` done to
// it, and the shell mounted on it inside the tooltip provider the app puts around it.
type Setup = (store: AppState, state: ReturnType<typeof serverState>) => void;
function shellOn(name: string, over: Parameters<typeof snapshot>[0], channel: string, view: "status" | "buffer", setup: Setup = () => {}) {
  const store = createAppState();
  store.stop();
  store.loading = false;
  store.servers = [{ id: 1, name, nickname: "alice", casemapping: "rfc1459" } as Server];
  const state = serverState(store, 1);
  applySnapshot(store, 1, state, snapshot(over));
  setup(store, state);
  state.loaded["*"] = true;
  state.loaded[channel] = true;
  state.channels = [channel];
  store.selectedId = 1;
  state.channel = channel;
  store.view = view;
  const Shell = defineComponent(() => () => h(TooltipProvider, null, () => h(AppShell)));
  return { store, state, root: mountIn(store, Shell) };
}

describe("a channel of 5 000 members", () => {
  let step = complete("a", 1, null, () => nicks)!;
  bench("Tab completion: the first match of a word", () => {
    step = complete("hello a", 7, null, () => nicks)!;
  });
  bench("Tab completion: the next match", () => {
    step = complete(step.text, step.caret, step.state, () => nicks)!;
  });

  const store = createAppState();
  store.stop();
  const state = serverState(store, 1);
  applySnapshot(store, 1, state, snapshot({ channels: [{ name: "#big", topic: "", members, modes: [] }], joined: ["#big"] }));
  let revision = 0;
  bench("a members event applied and the list re-sorted", () => {
    const renamed = members.map((m, n) => (n % 100 === revision % 100 ? { ...m, modes: m.modes ? "" : "v" } : m));
    applyEvent(store, 1, state, sequenced(++revision, { type: "members", channel: "#big", members: renamed }));
    sortMembers(toRaw(state.rooms[0].members), state.casemapping);
  });

  bench("the member pane rendered when the channel opens", () => {
    const users = sortMembers(toRaw(state.rooms[0].members), state.casemapping);
    const root = document.createElement("div");
    const app = createApp({ render: () => h(UserList, { users, serverId: 1, channel: "#big" }) });
    app.provide(appStateKey, store);
    app.mount(root);
    app.unmount();
  });
});

describe("the shell opening a channel of 5 000 members", () => {
  heldBackend({ about: () => ({ version: "bench" }), load_history: () => [], load_draft: () => null, save_draft: () => null });
  // One's own entry where the server's list happens to put it: in the middle.
  const withOwn = [...members.slice(0, memberCount / 2), member("alice"), ...members.slice(memberCount / 2)];
  const { store } = shellOn("Crowd", { channels: [{ name: "#big", topic: "", members: withOwn, modes: [] }], joined: ["#big"] }, "#big", "status");

  // From the server's view into the channel and back: the page's own work of both switches.
  bench("the server's view, then the channel", async () => {
    store.view = "buffer";
    await nextTick();
    store.view = "status";
    await nextTick();
  }, { time: 3000 });
});

describe("the channel finder over 100 000 listed channels", () => {
  // The back end searches its cache; the page shows the best 150 matches of each answer.
  let round = 0;
  const answer = (): ChannelListSearch => ({
    entries: Array.from({ length: 150 }, (_, n) => ({ channel: `#c${round}-${n}`, users: 150 - n, topic: `\x02topic\x02 of ${n}` })),
    total: 100_000,
    status: "updated",
    supportsList: true,
    connected: true,
    stalled: false,
    updatedSecondsAgo: 30,
  });
  heldBackend({ request_channel_list: () => null, search_channel_list: answer });
  vi.useFakeTimers();
  const store = createAppState();
  store.stop();
  store.servers = [{ id: 1, name: "Big" } as Server];
  serverState(store, 1).status = "connected";
  const root = mountIn(store, ChannelFinder, { serverId: 1, query: "" });
  const input = root.querySelector<HTMLInputElement>("#channel-search")!;
  vi.useRealTimers();

  bench("an answer shown once the debounce fires", async () => {
    vi.useFakeTimers();
    round++;
    input.value = `c${round}`;
    input.dispatchEvent(new Event("input"));
    await nextTick();
    await vi.advanceTimersByTimeAsync(120);
    await nextTick();
    vi.useRealTimers();
  });
});

describe("the input bar beside a conversation of 100 000 lines", () => {
  heldBackend({ about: () => ({ version: "bench" }), save_draft: () => null, set_typing: () => null, load_history: () => [], load_draft: () => null });
  const { root } = shellOn("Libera", {}, "#kivo", "buffer", (store, state) => {
    store.general.sendTyping = true;
    const lines: Line[] = [];
    for (let id = 1; id <= 100_000; id++) lines.push({ id, sender: "bob", target: "#kivo", text: `line ${id}`, at: 1.7e12 + id * 1000, sent: false });
    state.lines = lines;
  });
  let area: HTMLTextAreaElement | null = null;
  let typed = "";

  bench("one keystroke", async () => {
    area ??= root.querySelector<HTMLTextAreaElement>("#message")!;
    typed = typed.length > 200 ? "" : `${typed}x`;
    area.value = typed;
    area.dispatchEvent(new Event("input"));
    await nextTick();
  });
});
