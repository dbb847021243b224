// @vitest-environment happy-dom
// The command bar on 20 servers of 100 conversations each: the command list rebuilt after one
// store change, and one keystroke's matching over it.

import { bench, describe } from "vitest";
import { effectScope } from "vue";
import type { Server } from "@/bridge/records";
import { matchCommands } from "@/lib/input/commandSearch";
import { serverState } from "@/state/appState";
import { createAppState } from "@/state/createAppState";
import { useCommands } from "@/state/commands";

function largeProfile() {
  const store = createAppState();
  store.stop();
  store.loading = false;
  store.servers = Array.from(
    { length: 20 },
    (_, i) => ({ id: i + 1, name: `server${i + 1}`, host: "h", port: 6697, nickname: "ann", tls: true, autoconnect: false, parentId: null }) as Server,
  );
  for (const server of store.servers) {
    const state = serverState(store, server.id);
    state.status = server.id % 3 === 0 ? "disconnected" : "connected";
    for (let c = 0; c < 100; c++) state.channels.push(c % 4 === 0 ? `nick${c}` : `#channel${c}`);
    state.channel = state.channels[1];
  }
  store.selectedId = 1;
  store.view = "buffer";
  const commands = effectScope(true).run(() => useCommands(store))!;
  return { store, commands };
}

describe("command bar, 20 servers x 100 conversations", () => {
  const { store, commands } = largeProfile();
  let flip = 0;
  bench("command list rebuilt after a store change", () => {
    store.ui.showServerList = flip++ % 2 === 0;
    if (commands.value.length < 2000) throw new Error("too few entries");
  });

  const entries = commands.value;
  const keystrokes = ["s", "se", "ser", "serv", "serve", "server", "server1", "server1 ", "server1 o", "server1 op", "server1 ope", "server1 open"];
  let at = 0;
  bench("one keystroke in the command bar", () => {
    matchCommands(entries, keystrokes[at++ % keystrokes.length]);
  });
});
