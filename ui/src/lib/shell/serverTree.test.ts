import { describe, expect, it } from "vitest";
import { cleanupNotice, serverMenu, sortBuffers, treeOrder, type GroupFlags } from "@/lib/shell/serverTree";

describe("the server tree", () => {
  it("lists channels first, each group ignoring case and accents", () => {
    expect(sortBuffers(["#b", "alice", "#A", "Bob"])).toEqual(["#A", "#b", "alice", "Bob"]);
    expect(sortBuffers(["Zoë", "#z", "éric", "#Ä"])).toEqual(["#Ä", "#z", "éric", "Zoë"]);
  });

  it("puts bouncer networks under their bouncer and drops orphans", () => {
    const servers = [
      { id: 1, parentId: null },
      { id: 5, parentId: 2 },
      { id: 2, parentId: null },
      { id: 3, parentId: 1 },
      { id: 4, parentId: 9 },
    ];
    expect(treeOrder(servers).map((s) => s.id)).toEqual([1, 3, 2, 5]);
  });

  it("words the clean-up notice by count", () => {
    expect(cleanupNotice(1)).toBe("Saved credentials of 1 removed server are still in the system credential store.");
    expect(cleanupNotice(2)).toBe("Saved credentials of 2 removed servers are still in the system credential store.");
  });
});

describe("the server menu", () => {
  const none: GroupFlags = {
    connected: false,
    connecting: false,
    reconnecting: false,
    started: false,
    archived: false,
    network: false,
    connectWithBouncer: false,
    bouncer: false,
    networkEditable: false,
  };
  it.each<[string, Partial<GroupFlags>, string[]]>([
    ["disconnected", {}, ["Connect…", "Edit server…"]],
    ["connecting, not started", { connecting: true }, ["Edit server…"]],
    ["connecting, started", { connecting: true, started: true }, ["Disconnect", "Edit server…"]],
    ["reconnecting", { connecting: true, reconnecting: true, started: true }, ["Cancel reconnecting", "Edit server…"]],
    ["connected", { connected: true, started: true }, ["Join channel…", "Disconnect", "Edit server…"]],
    ["a connected bouncer", { connected: true, started: true, bouncer: true }, ["Join channel…", "Disconnect", "Edit server…", "Add network…"]],
    ["a network", { network: true }, ["Connect", "Connect this network with the bouncer"]],
    [
      "an editable network connecting with its bouncer",
      { network: true, networkEditable: true, connectWithBouncer: true, connected: true, started: true },
      ["Join channel…", "Disconnect", "Edit network…", "Delete network…", "Stop connecting this network"],
    ],
    ["a removed server", { archived: true }, ["Delete history…"]],
  ])("%s", (_, flags, labels) => {
    expect(serverMenu({ ...none, ...flags }).map((item) => item.label)).toEqual(labels);
  });

  it("sends both disconnect items to disconnect", () => {
    expect(serverMenu({ ...none, started: true }).find((i) => i.label === "Disconnect")!.event).toBe("disconnect");
    expect(serverMenu({ ...none, reconnecting: true }).find((i) => i.label === "Cancel reconnecting")!.event).toBe("disconnect");
  });
});
