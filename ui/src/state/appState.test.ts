import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createApp, defineComponent, h, nextTick } from "vue";
import type { Server } from "@/bridge/records";
import {
  appStateKey,
  emptyDetailsForm,
  internals,
  serverState,
  typedDetailsOf,
  useApp,
  type AppState,
  type DetailsForm,
} from "@/state/appState";
import { createAppState } from "@/state/createAppState";
import { applyEvent } from "@/state/live";
import { sequenced } from "@/state/testFixtures";

let store: AppState;

beforeEach(() => {
  store = createAppState();
});
afterEach(() => store.stop());

const server = (id: number, name: string): Server =>
  ({ id, name, host: "h", port: 6697, nickname: "n", tls: true, autoconnect: false }) as Server;

describe("the Connect dialog", () => {
  it("wipes both passwords whenever it closes", () => {
    for (const outcome of ["connected", "failed", "cancelled"]) {
      store.ui.connectOpen = true;
      store.saslPassword = "sasl secret";
      store.serverPassword = "server secret";
      if (outcome === "failed") store.error = "Server not found.";
      store.ui.connectOpen = false;
      expect([store.saslPassword, store.serverPassword], outcome).toEqual(["", ""]);
    }
  });

  it("keeps SASL and the client certificate exclusive", () => {
    store.useSasl = true;
    store.useClientCertificate = true;
    expect([store.useSasl, store.useClientCertificate]).toEqual([false, true]);
    store.useSasl = true;
    expect([store.useSasl, store.useClientCertificate]).toEqual([true, false]);
  });
});

describe("derived values", () => {
  it("follow the selection, the view and the connection", () => {
    store.servers = [server(1, "Live")];
    store.archived = [server(2, "Old")];
    expect([store.selected, store.connection, store.activeBuffer, store.shownBuffer]).toEqual([null, null, "", "*"]);

    store.selectedId = 2;
    expect(store.selected?.name).toBe("Old");
    expect(store.isArchived).toBe(true);

    store.selectedId = 1;
    const live = serverState(store, 1);
    live.channel = "#Kivo";
    expect(store.isArchived).toBe(false);
    expect(store.connection).toStrictEqual(live);
    expect(store.activeBuffer).toBe("");
    store.view = "buffer";
    expect([store.activeBuffer, store.shownBuffer]).toEqual(["#Kivo", "#Kivo"]);
    store.view = "mentions";
    expect([store.activeBuffer, store.shownBuffer]).toEqual(["", ""]);
  });

  it("tell whether the shown conversation can be marked read or cleared", () => {
    store.servers = [server(1, "Live")];
    store.selectedId = 1;
    store.view = "buffer";
    const live = serverState(store, 1);
    live.channel = "#Kivo";
    expect([store.canMarkRead, store.canClear]).toEqual([false, false]);
    live.unread.push("#kivo");
    live.lines.push({ id: 1, sender: "bob", target: "#KIVO", text: "hi", at: 0, sent: false });
    expect([store.canMarkRead, store.canClear]).toEqual([true, true]);
    live.unread.splice(0);
    live.mentions.push("#kivo");
    expect(store.canMarkRead).toBe(true);
    store.view = "status";
    expect(store.canMarkRead).toBe(false);
    live.unread.push("*");
    expect(store.canMarkRead).toBe(true);
  });

  it("show who is typing in the open conversation only, until the notice expires", () => {
    vi.useFakeTimers({ now: 1000 });
    try {
      store.now = 1000;
      store.selectedId = 1;
      store.view = "buffer";
      const live = serverState(store, 1);
      live.channel = "#Kivo";
      live.typing["#kivo"] = { bob: { nick: "bob", until: 5000 }, eve: { nick: "eve", until: 500 } };
      expect(store.typing).toBe("bob is typing\u2026");
      vi.advanceTimersByTime(4000);
      expect(store.typing).toBe("");
      live.typing["#kivo"].bob.until = 9000;
      expect(store.typing).toBe("bob is typing\u2026");
      store.view = "status";
      expect(store.typing).toBe("");
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("messageInput", () => {
  it("keeps status-view text in memory per server and saves conversation drafts", () => {
    const saves = vi.fn();
    internals(store).queueDraftSave = saves;
    store.messageInput = "nothing selected";
    expect(store.messageInput).toBe("");

    store.selectedId = 1;
    store.messageInput = "/raw on server 1";
    store.selectedId = 2;
    expect(store.messageInput).toBe("");
    store.selectedId = 1;
    expect(store.messageInput).toBe("/raw on server 1");
    expect(saves).not.toHaveBeenCalled();

    const live = serverState(store, 1);
    live.channel = "#Kivo";
    store.view = "buffer";
    expect(store.messageInput).toBe("");
    store.messageInput = "hello";
    expect(live.drafts).toEqual({ "#kivo": "hello" });
    expect(saves).toHaveBeenCalledWith(1, "#Kivo", "hello", live);
    store.view = "status";
    expect(store.messageInput).toBe("/raw on server 1");

    // A new store (a restart) has no status-view text.
    const restarted = createAppState();
    restarted.selectedId = 1;
    expect(restarted.messageInput).toBe("");
    restarted.stop();
  });
});

describe("typedDetails", () => {
  const form = (over: Partial<DetailsForm>): DetailsForm => ({ ...emptyDetailsForm(), ...over });

  it("splits, trims and keeps the back end's key order", () => {
    const details = typedDetailsOf(
      form({
        altNicknames: " a_, b__\t c ",
        username: "  user ",
        realname: " Real Name ",
        autojoin: "#a,#b\n#c",
        onConnect: " /msg x hi \n\n  /mode me +i\r",
        regain: true,
        trustedCertificates: ["AB"],
      }),
    );
    expect(JSON.stringify(details)).toBe(
      JSON.stringify({
        altNicknames: ["a_", "b__", "c"],
        username: "user",
        realname: "Real Name",
        autojoin: ["#a", "#b", "#c"],
        onConnect: ["/msg x hi", "/mode me +i"],
        regain: true,
        trustedRoots: [],
        trustedCertificates: ["AB"],
        proxy: null,
        websocket: null,
      }),
    );
  });

  it.each([
    [{ proxy: "none", proxyHost: "x", proxyPort: "1" }, { kind: "none", host: "", port: 0, username: "" }],
    [{ proxy: "tor", proxyHost: " 127.0.0.1 ", proxyPort: "9050", proxyUsername: "u" }, { kind: "tor", host: "127.0.0.1", port: 9050, username: "" }],
    [{ proxy: "socks5", proxyHost: "h", proxyPort: "", proxyUsername: " u " }, { kind: "socks5", host: "h", port: 0, username: "u" }],
    [{ proxy: "http", proxyHost: "h", proxyPort: "80x" }, { kind: "http", host: "h", port: 0, username: "" }],
  ] as const)("reads the proxy choice %j", (over, proxy) => {
    expect(typedDetailsOf(form(over)).proxy).toEqual(proxy);
  });

  it.each([
    [{ transport: "websocket", websocketPath: "  " }, "/"],
    [{ transport: "websocket", websocketPath: " /irc " }, "/irc"],
    [{ transport: "tcp", websocketPath: "/irc" }, null],
  ] as const)("reads the transport %j", (over, websocket) => {
    expect(typedDetailsOf(form(over)).websocket).toBe(websocket);
  });

  it("copies the lists instead of sharing them", () => {
    const f = form({ trustedCertificates: ["A"] });
    const details = typedDetailsOf(f);
    details.trustedCertificates.push("B");
    expect(f.trustedCertificates).toEqual(["A"]);
  });
});

// A store with the conversation #Kivo of server 1 open, under fake timers from 1_000_000 ms; the
// body gets the number of timers the store runs when nothing is shown.
function withClock(body: (timed: AppState, live: ReturnType<typeof serverState>, otherTimers: number) => void) {
  vi.useFakeTimers({ now: 1_000_000 });
  try {
    const timed = createAppState();
    const otherTimers = vi.getTimerCount();
    timed.selectedId = 1;
    timed.view = "buffer";
    const live = serverState(timed, 1);
    live.nickname = "alice";
    live.channel = "#Kivo";
    body(timed, live, otherTimers);
    timed.stop();
  } finally {
    vi.useRealTimers();
  }
}

describe("the store's clock", () => {
  // The clock ticks only while something shown follows it, and stops for good with the store.
  const cases: { name: string; show(store: AppState, live: ReturnType<typeof serverState>): void; ticksUntil: number }[] = [
    { name: "nothing to follow", show: () => {}, ticksUntil: 0 },
    { name: "a countdown", show: (_, live) => (live.retry = { reason: "Gone.", attempt: 1, at: 1_003_500 }), ticksUntil: 1_004_000 },
    { name: "a reconnection without a time", show: (_, live) => (live.retry = { reason: "Gone.", attempt: 1, at: null }), ticksUntil: 0 },
    {
      name: "someone typing here",
      show: (_, live) => (live.typing["#kivo"] = { bob: { nick: "bob", until: 1_002_000 } }),
      ticksUntil: 1_002_000,
    },
    {
      name: "someone typing elsewhere",
      show: (_, live) => (live.typing["#other"] = { bob: { nick: "bob", until: 1_002_000 } }),
      ticksUntil: 0,
    },
  ];
  for (const { name, show, ticksUntil } of cases) {
    it(`runs for ${name}`, () =>
      withClock((timed, live, otherTimers) => {
        show(timed, live);
        vi.advanceTimersByTime(10_000);
        expect(timed.now).toBe(ticksUntil || 1_000_000);
        expect(vi.getTimerCount()).toBe(otherTimers);
      }));
  }

  it("starts from the real time after standing still, and not again once stopped", () => {
    vi.useFakeTimers({ now: 1_000_000 });
    try {
      const timed = createAppState();
      timed.selectedId = 1;
      vi.advanceTimersByTime(60_000);
      expect(timed.now).toBe(1_000_000);
      const live = serverState(timed, 1);
      live.retry = { reason: "Gone.", attempt: 1, at: 1_065_000 };
      expect(timed.now).toBe(1_060_000);
      vi.advanceTimersByTime(1000);
      expect(timed.now).toBe(1_061_000);
      timed.stop();
      vi.advanceTimersByTime(5000);
      live.retry = { reason: "Gone.", attempt: 2, at: 1_090_000 };
      vi.advanceTimersByTime(5000);
      expect(timed.now).toBe(1_061_000);
    } finally {
      vi.useRealTimers();
    }
  });

  // Each case: the states received one after another, then how long the notice still shows.
  const received: { name: string; states: ("active" | "paused" | "done")[]; showsFor: number }[] = [
    { name: "an active notice", states: ["active"], showsFor: 6000 },
    { name: "a paused notice", states: ["paused"], showsFor: 30_000 },
    { name: "a done notice after an active one", states: ["active", "done"], showsFor: 0 },
  ];
  for (const { name, states, showsFor } of received) {
    it(`shows ${name} received for ${showsFor} ms, the first in a conversation included`, () =>
      withClock((timed, live, otherTimers) => {
        // The clock stands still while nothing follows it.
        vi.advanceTimersByTime(60_000);
        states.forEach((state, at) =>
          applyEvent(timed, 1, live, sequenced(at + 1, { type: "typing", sender: "Bob", target: "#Kivo", state })),
        );
        if (showsFor > 0) {
          expect(timed.typing).toBe("Bob is typing\u2026");
          vi.advanceTimersByTime(showsFor - 1000);
          expect(timed.typing).toBe("Bob is typing\u2026");
          vi.advanceTimersByTime(1000);
        }
        expect(timed.typing).toBe("");
        expect(vi.getTimerCount()).toBe(otherTimers);
      }));
  }
});

describe("useApp", () => {
  it("gives the store the root provided", async () => {
    let seen: AppState | null = null;
    const Child = defineComponent(() => {
      seen = useApp();
      return () => h("p");
    });
    const root = document.createElement("div");
    const app = createApp({ render: () => h(Child) });
    app.provide(appStateKey, store);
    app.mount(root);
    await nextTick();
    expect(seen).toBe(store);
    app.unmount();
  });

  it("fails where no store was provided, naming what is missing", () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    let failure: unknown;
    const Orphan = defineComponent(() => {
      try {
        useApp();
      } catch (e) {
        failure = e;
      }
      return () => h("p");
    });
    createApp(Orphan).mount(document.createElement("div"));
    expect(String(failure)).toMatch(/useApp.*createAppState.*root component App/);
  });
});
