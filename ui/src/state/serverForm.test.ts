// The server form: loading stored details back unchanged, saving and its notes.

import { afterEach, describe, expect, it } from "vitest";
import type { Server, ServerDetails } from "@/bridge/records";
import { heldBackend, settle } from "@/bridge/heldBackend";
import type { AppState } from "@/state/appState";
import { createAppState } from "@/state/createAppState";
import { formChanged, listNotRefreshedText, oldProxyPasswordText } from "@/state/serverForm";
import { savedServer } from "@/state/testFixtures";

let store: AppState;
let backend: ReturnType<typeof heldBackend>;

function start(answers: Parameters<typeof heldBackend>[0] = {}, servers: Server[] = []) {
  backend = heldBackend(answers);
  store = createAppState();
  store.servers = servers;
}

afterEach(() => store.stop());

const details = (over: Partial<ServerDetails>): ServerDetails => ({ ...savedServer(1).details, ...over });

describe("loading a saved server", () => {
  it.each([
    ["empty", details({})],
    [
      "every list filled",
      details({
        altNicknames: ["ann_", "ann__"],
        username: "annie",
        realname: "Ann Example",
        autojoin: ["#kivo", "&local", "#dev"],
        onConnect: ["/mode +i", "/msg NickServ identify", "/delay 5"],
        regain: true,
        trustedRoots: [{ der: "MIIB", sha256: "AA:BB" }],
        trustedCertificates: ["CC:DD", "EE:FF"],
      }),
    ],
    ["direct", details({ proxy: { kind: "none", host: "", port: 0, username: "" } })],
    ["tor without a port", details({ proxy: { kind: "tor", host: "127.0.0.1", port: 0, username: "" } })],
    ["socks5 with a user", details({ proxy: { kind: "socks5", host: "proxy.example", port: 1080, username: "ann" } })],
    ["http", details({ proxy: { kind: "http", host: "proxy.example", port: 3128, username: "" } })],
    ["websocket root", details({ websocket: "/" })],
    ["websocket path", details({ websocket: "/irc/ws" })],
  ])("%s: the typed details read back byte for byte and nothing counts as changed", (_name, stored) => {
    start();
    const record = savedServer(1, { details: stored, tls: false, port: 6667, autoconnect: true });
    store.startEdit(record);
    expect(JSON.stringify(store.typedDetails())).toBe(JSON.stringify(stored));
    expect(formChanged(store, record)).toBe(false);
    store.detailsForm.regain = !store.detailsForm.regain;
    expect(formChanged(store, record)).toBe(true);
  });

  it("the typed forms split lists, drop empty items and normalise the transport and proxy", () => {
    start();
    Object.assign(store.detailsForm, {
      altNicknames: "a, b,,c  d",
      autojoin: "#one\n#two, #three",
      onConnect: "  /mode +i \n\n/join #x\n",
      proxy: "tor",
      proxyHost: " 127.0.0.1 ",
      proxyPort: " ",
      proxyUsername: "ignored",
      transport: "websocket",
      websocketPath: "  ",
    });
    expect(store.typedDetails()).toMatchObject({
      altNicknames: ["a", "b", "c", "d"],
      autojoin: ["#one", "#two", "#three"],
      onConnect: ["/mode +i", "/join #x"],
      proxy: { kind: "tor", host: "127.0.0.1", port: 0, username: "" },
      websocket: "/",
    });
    store.detailsForm.transport = "tcp";
    store.detailsForm.proxy = "default";
    expect(store.typedDetails()).toMatchObject({ proxy: null, websocket: null });
  });

  it("a new server takes the default nickname unless one was typed", async () => {
    start({ default_nickname: () => "ann" });
    store.startAdd();
    await settle();
    expect([store.form.nickname, store.adding, store.editingId]).toEqual(["ann", true, null]);
  });
});

describe("saving", () => {
  it("adds, reloads and goes on editing the saved server", async () => {
    start();
    store.startAdd();
    Object.assign(store.form, { name: "Home", host: "irc.home", nickname: "ann" });
    const saving = store.save();
    expect(store.saving).toBe(true);
    const added = await backend.take("add_server");
    expect(added.args.server).toEqual({ name: "Home", host: "irc.home", port: 6697, nickname: "ann", tls: true, autoconnect: false });
    added.resolve(5);
    const record = savedServer(5, { name: "Home", host: "irc.home", nickname: "ann" });
    (await backend.take("list_servers")).resolve([record]);
    await saving;
    expect([store.editingId, store.adding, store.saving, store.formError]).toEqual([5, false, false, ""]);
    expect(formChanged(store, store.servers[0])).toBe(false);
  });

  it("a server whose list could not be reloaded is not added a second time", async () => {
    start();
    store.startAdd();
    Object.assign(store.form, { name: "Home", host: "irc.home", nickname: "ann" });
    let saving = store.save();
    (await backend.take("add_server")).resolve(5);
    (await backend.take("list_servers")).reject("The profile is busy.");
    await saving;
    expect(store.formError).toBe(listNotRefreshedText);
    expect(store.form.name).toBe("Home");
    saving = store.save();
    (await backend.take("update_server", { id: 5 })).resolve(null);
    (await backend.take("list_servers")).resolve([savedServer(5)]);
    await saving;
    expect(backend.commands("add_server")).toHaveLength(1);
  });

  it.each([
    ["Default", "default", ""],
    ["no user name", "socks5", ""],
  ])("a SOCKS5 proxy with a user changed to %s deletes its stored password after the update", async (_name, proxy, user) => {
    const stored = savedServer(1, { details: details({ proxy: { kind: "socks5", host: "p", port: 1080, username: "ann" } }) });
    start({}, [stored]);
    store.startEdit(stored);
    store.detailsForm.proxy = proxy as "default";
    store.detailsForm.proxyUsername = user;
    const saving = store.save();
    (await backend.take("update_server", { id: 1 })).resolve(null);
    (await backend.take("delete_proxy_password", { id: 1, confirmed: true })).reject("The keyring is locked.");
    (await backend.take("list_servers")).resolve([stored]);
    await saving;
    expect(store.formError).toBe(`${oldProxyPasswordText}The keyring is locked.`);
  });

  it("keeping the proxy user keeps its password", async () => {
    const stored = savedServer(1, { details: details({ proxy: { kind: "http", host: "p", port: 3128, username: "ann" } }) });
    start({ update_server: () => null, list_servers: () => [stored] }, [stored]);
    store.startEdit(stored);
    store.detailsForm.proxyHost = "q";
    await store.save();
    expect(backend.commands("delete_proxy_password")).toEqual([]);
  });

  it.each([
    ["a port of 0", { port: 0 }, {}, "Enter a port from 1 to 65535."],
    ["a port of 70000", { port: 70000 }, {}, "Enter a port from 1 to 65535."],
    ["a port left blank", { port: "" }, {}, "Enter a port from 1 to 65535."],
    ["a proxy port of letters", {}, { proxy: "socks5", proxyPort: "12ab" }, "Enter a proxy port from 1 to 65535."],
  ])("%s is refused with a sentence and nothing is sent", async (_name, form, detailsForm, sentence) => {
    start();
    store.startAdd();
    Object.assign(store.form, { name: "Home", host: "h", nickname: "ann" }, form);
    Object.assign(store.detailsForm, detailsForm);
    await store.save();
    expect(store.formError).toBe(sentence);
    expect(backend.commands().filter((entry) => (entry as unknown[])[0] !== "default_nickname")).toEqual([]);
    expect([store.saving, store.adding]).toEqual([false, true]);
  });

  it("the back end's refusal is shown and the edits are kept", async () => {
    start();
    store.startAdd();
    Object.assign(store.form, { name: "Home", host: "", nickname: "ann" });
    const saving = store.save();
    (await backend.take("add_server")).reject("The server address is empty.");
    await saving;
    expect(store.formError).toBe("The server address is empty.");
    expect(store.form.name).toBe("Home");
  });
});
