// Connect, disconnect and credential actions over a back end whose answers the test settles.

import { afterEach, describe, expect, it } from "vitest";
import type { Server } from "@/bridge/records";
import { heldBackend, settle } from "@/bridge/heldBackend";
import { internals, serverState, type AppState } from "@/state/appState";
import { createAppState } from "@/state/createAppState";
import { savedServer as serverRecord } from "@/state/testFixtures";

let store: AppState;
let backend: ReturnType<typeof heldBackend>;

function start(answers: Parameters<typeof heldBackend>[0] = {}, servers: Server[] = [serverRecord(1)]) {
  backend = heldBackend({ list_buffers: () => [], load_history: () => [], load_draft: () => null, ...answers });
  store = createAppState();
  store.servers = servers;
  store.selectedId = servers[0]?.id ?? null;
}

afterEach(() => store.stop());

const names = () => backend.commands().map((entry) => (entry as unknown[])[0] as string);
const ids = (name: string) => (backend.commands(name) as Record<string, unknown>[]).map((args) => args.id);

describe("connect", () => {
  it("saves remembered secrets one after the other, then connects, with the typed passwords already wiped", async () => {
    start();
    Object.assign(store, {
      useServerPassword: true,
      serverPassword: "hunter2",
      useSasl: true,
      saslUsername: " ann ",
      saslPassword: "s3cret",
    });
    store.ui.connectOpen = true;
    store.ui.connectServerId = 1;
    const running = store.connect(1);
    expect(store.serverPassword).toBe("");
    expect(store.saslPassword).toBe("");
    expect(store.ui.connectOpen).toBe(false);
    (await backend.take("save_server_password")).resolve(null);
    (await backend.take("save_sasl_credentials")).resolve(null);
    const connecting = await backend.take("connect_server");
    expect(connecting.args).toEqual({
      id: 1,
      auth: { username: " ann ", password: "s3cret" },
      useSaved: false,
      serverPassword: { password: "hunter2" },
      useSavedServerPassword: false,
      useClientCertificate: false,
    });
    expect(names()).toEqual(["save_server_password", "save_sasl_credentials", "connect_server"]);
    expect([store.savedPassword, store.savedSasl]).toEqual([true, true]);
    connecting.resolve(null);
    await running;
    expect(store.connections.get(1)?.status).toBe("connecting");
    await backend.take("subscribe_server", { id: 1 });
  });

  it("a failed save becomes a note and the connection still starts; a failed connect comes first", async () => {
    start();
    Object.assign(store, { useServerPassword: true, serverPassword: "pw", useSasl: true, saslUsername: "ann", saslPassword: "x" });
    const running = store.connect(1);
    (await backend.take("save_server_password")).reject("The keyring is locked.");
    (await backend.take("save_sasl_credentials")).resolve(null);
    (await backend.take("connect_server")).resolve(null);
    await running;
    const state = store.connections.get(1)!;
    expect(state.error).toBe("The password was not saved: The keyring is locked.");
    expect(state.status).toBe("connecting");

    Object.assign(store, { useServerPassword: true, serverPassword: "pw", useSasl: false });
    const again = store.connect(1);
    (await backend.take("save_server_password")).reject("No secret service.");
    (await backend.take("connect_server")).reject("Already connected.");
    await again;
    expect(state.status).toBe("disconnected");
    expect(state.error).toBe("Already connected. The password was not saved: No secret service.");
  });

  it("with both secrets saved sends nulls and the use-saved flags, and saves nothing", async () => {
    start({ connect_server: () => null, subscribe_server: () => null });
    Object.assign(store, {
      useServerPassword: true,
      serverPasswordMode: "saved",
      serverPassword: "typed before",
      useSasl: true,
      saslMode: "saved",
      saslPassword: "typed before",
    });
    await store.connect(1);
    expect(backend.commands()).toEqual([
      [
        "connect_server",
        { id: 1, auth: null, useSaved: true, serverPassword: null, useSavedServerPassword: true, useClientCertificate: false },
      ],
      ["subscribe_server", { id: 1 }],
    ]);
  });

  it("nothing typed is kept when Remember is off", async () => {
    start({ connect_server: () => null, subscribe_server: () => null });
    Object.assign(store, { useSasl: true, saslUsername: "ann", saslPassword: "pw", rememberSasl: false });
    await store.connect(1);
    expect(names()).toEqual(["connect_server", "subscribe_server"]);
    expect(store.savedSasl).toBeNull();
  });

  it("connecting a bouncer lets its user-disconnected networks connect again", async () => {
    start({ connect_server: () => null, subscribe_server: () => null }, [serverRecord(1), serverRecord(2, { parentId: 1 })]);
    store.userDisconnectedNetworks.add(2);
    await store.connect(1);
    expect(store.userDisconnectedNetworks.has(2)).toBe(false);
  });
});

describe("openConnect", () => {
  it.each([
    ["a saved client certificate beats SASL", { sasl: true, serverPassword: false, clientCertificate: true }, true, { cert: true, sasl: false, savedSasl: null }],
    ["a saved sign-in is preselected", { sasl: true, serverPassword: true, clientCertificate: false }, true, { cert: false, sasl: true, savedSasl: true }],
    ["a plain TCP server gets nothing", { sasl: true, serverPassword: true, clientCertificate: true }, false, { cert: false, sasl: false, savedSasl: null }],
  ])("%s", async (_name, answer, tls, expected) => {
    start({ saved_sign_in: () => answer }, [serverRecord(1, { tls })]);
    await store.openConnect(1);
    expect(store.ui).toMatchObject({ connectOpen: true, connectServerId: 1 });
    expect({ cert: store.useClientCertificate, sasl: store.useSasl, savedSasl: store.savedSasl }).toEqual(expected);
    expect(store.useServerPassword).toBe(tls && answer.serverPassword);
    if (store.useSasl) expect(store.saslMode).toBe("saved");
    if (store.useServerPassword) expect(store.serverPasswordMode).toBe("saved");
  });

  it("a server changed to plain TCP keeps no switch on that it left on while it used TLS", async () => {
    for (const left of [
      { useClientCertificate: true },
      { useSasl: true, saslMode: "saved", useServerPassword: true, serverPasswordMode: "saved" },
    ]) {
      start({ saved_sign_in: () => ({ sasl: true, serverPassword: true, clientCertificate: false }), connect_server: () => null, subscribe_server: () => null });
      Object.assign(store, left);
      store.servers = [serverRecord(1, { tls: false })];
      await store.openConnect(1);
      expect([store.useServerPassword, store.useSasl, store.useClientCertificate]).toEqual([false, false, false]);
      await store.connect(1);
      expect(backend.commands("connect_server")).toEqual([
        { id: 1, auth: null, useSaved: false, serverPassword: null, useSavedServerPassword: false, useClientCertificate: false },
      ]);
      store.stop();
    }
  });

  it("an answer for a dialog that closed meanwhile is dropped", async () => {
    start();
    const opening = store.openConnect(1);
    const asked = await backend.take("saved_sign_in");
    store.ui.connectOpen = false;
    asked.resolve({ sasl: true, serverPassword: true, clientCertificate: false });
    await opening;
    expect([store.useSasl, store.savedPassword]).toEqual([false, null]);
  });

  it("a bouncer network connects at once without a dialog, and only when disconnected", async () => {
    start({ connect_network: () => null, subscribe_server: () => null }, [serverRecord(1), serverRecord(2, { parentId: 1 })]);
    store.userDisconnectedNetworks.add(2);
    await store.openConnect(2);
    expect(store.ui.connectOpen).toBe(false);
    expect(store.userDisconnectedNetworks.has(2)).toBe(false);
    expect(backend.commands("connect_network")).toEqual([{ id: 2 }]);
    store.connections.get(2)!.status = "connected";
    await store.openConnect(2);
    expect(backend.commands("connect_network")).toHaveLength(1);
  });

  it("selecting another server resets the credential fields but keeps the busy flag", async () => {
    start({ saved_sign_in: () => ({ sasl: false, serverPassword: false, clientCertificate: false }) }, [serverRecord(1), serverRecord(2)]);
    Object.assign(store, { useSasl: true, saslUsername: "ann", credentialBusy: true, savedPassword: true });
    await store.openConnect(2);
    await settle();
    expect(store.selectedId).toBe(2);
    expect([store.useSasl, store.saslUsername, store.credentialBusy]).toEqual([false, "", true]);
    expect(store.savedPassword).toBe(false);
  });
});

describe("disconnect", () => {
  it("sends the quit reason only while connected", async () => {
    start({ disconnect_server: () => null });
    const state = serverState(store, 1);
    for (const [status, reason, quit] of [
      ["connected", "bye", "bye"],
      ["connected", undefined, ""],
      ["connecting", "bye", null],
      ["reconnecting", "bye", null],
    ] as const) {
      state.status = status;
      await store.disconnect(1, reason);
      expect(backend.commands("disconnect_server").pop()).toEqual({ id: 1, quit });
      expect(state.status).toBe("disconnected");
    }
  });

  it("a bouncer's disconnect first disconnects its running networks, and the sidebar's keeps a network down", async () => {
    start({ disconnect_server: () => null }, [serverRecord(1), serverRecord(2, { parentId: 1 }), serverRecord(3, { parentId: 1 }), serverRecord(4, { parentId: 1 })]);
    serverState(store, 1).status = "connected";
    serverState(store, 2).status = "connected";
    serverState(store, 3).status = "disconnected";
    serverState(store, 4).status = "reconnecting";
    await store.disconnectByUser(1);
    await settle();
    expect(ids("disconnect_server")).toEqual([2, 4, 1]);
    expect(store.userDisconnectedNetworks.size).toBe(0);
    serverState(store, 2).status = "connected";
    await store.disconnectByUser(2);
    expect(store.userDisconnectedNetworks.has(2)).toBe(true);
  });

  it("a refused disconnect becomes the page's error and the follow loop starts again", async () => {
    start();
    const state = serverState(store, 1);
    state.status = "connected";
    state.joined = ["#kivo"];
    const view = state.view;
    const running = store.disconnect(1);
    expect(state.view).toBe(view + 1);
    (await backend.take("disconnect_server")).reject("The connection is busy.");
    await running;
    expect(store.error).toBe("The connection is busy.");
    expect(state.joined).toEqual(["#kivo"]);
    await backend.take("subscribe_server", { id: 1 });
  });

  it("ends the subscription and resets the live fields on success", async () => {
    start({ disconnect_server: () => null, unsubscribe: () => null });
    const state = serverState(store, 1);
    Object.assign(state, { status: "connected", started: true, joined: ["#a"], pendingChannel: "#b", retry: { reason: "", attempt: 1, at: 1 } });
    internals(store).subscriptionIds.set(1, 7);
    await store.disconnect(1);
    expect(backend.commands("unsubscribe")).toEqual([{ subscription: 7 }]);
    expect(state).toMatchObject({ status: "disconnected", started: false, joined: [], pendingChannel: "", retry: null });
  });
});

describe("credential actions", () => {
  it("a forget that fails keeps the fields and asks to retry; one that succeeds resets the mode", async () => {
    start();
    serverState(store, 1);
    Object.assign(store, { serverPasswordMode: "saved", forgetServerPasswordConfirm: true });
    let running = store.forgetServerPassword(1);
    expect(store.credentialBusy).toBe(true);
    (await backend.take("delete_server_password")).reject("The keyring is locked.");
    await running;
    expect(store.connections.get(1)!.error).toBe("The keyring is locked. You can retry removing it.");
    expect([store.serverPasswordMode, store.credentialBusy]).toEqual(["saved", false]);
    running = store.forgetServerPassword(1);
    (await backend.take("delete_server_password", { confirmed: true })).resolve(null);
    await running;
    expect(store).toMatchObject({
      serverPasswordMode: "temporary",
      savedPassword: false,
      forgetServerPasswordConfirm: false,
      serverPasswordNotice: "Saved server password removed.",
    });
    expect(store.connections.get(1)!.error).toBe("");
  });

  it("saving a certificate sends trimmed paths and clears the error; removing one leaves the error standing", async () => {
    start({ list_servers: () => [serverRecord(1, { clientCertPath: "/c.pem" })] });
    serverState(store, 1).error = "Old trouble.";
    Object.assign(store, { clientCertPath: " /c.pem ", clientKeyPath: "  " });
    let running = store.rememberCertificate(1);
    (await backend.take("save_client_certificate")).resolve(null);
    await running;
    expect(backend.commands("save_client_certificate")).toEqual([{ id: 1, certPath: "/c.pem", keyPath: null }]);
    expect([store.clientCertPath, store.certificateNotice, store.connections.get(1)!.error]).toEqual(["", "Client certificate saved.", ""]);
    expect(store.servers[0].clientCertPath).toBe("/c.pem");
    store.connections.get(1)!.error = "Still here.";
    running = store.forgetCertificate(1);
    (await backend.take("clear_client_certificate")).resolve(null);
    await running;
    expect(store.certificateNotice).toBe("Saved client certificate removed. The files were not changed.");
    expect(store.connections.get(1)!.error).toBe("Still here.");
  });

  it("an unreadable certificate file is reported on the server and changes nothing", async () => {
    start();
    Object.assign(store, { clientCertPath: "/missing.pem" });
    const running = store.rememberCertificate(1);
    (await backend.take("save_client_certificate")).reject("Could not read the certificate file.");
    await running;
    expect(store.connections.get(1)!.error).toBe("Could not read the certificate file.");
    expect(store.clientCertPath).toBe("/missing.pem");
    expect(backend.commands("list_servers")).toEqual([]);
  });
});

describe("trusting a reviewed certificate", () => {
  it("trusts, reloads, updates an open form and opens the Connect dialog; a failure keeps the review", async () => {
    const trusted = serverRecord(1, {
      details: { ...serverRecord(1).details, trustedCertificates: ["AB:CD"] },
    });
    start({ list_servers: () => [trusted], saved_sign_in: () => ({ sasl: false, serverPassword: false, clientCertificate: false }) });
    store.editingId = 1;
    store.ui.certificate = { serverId: 1, fingerprint: "AB:CD", reason: "unknown issuer" };
    let running = store.trustReviewedCertificate();
    (await backend.take("trust_certificate")).reject("The server is gone.");
    await expect(running).rejects.toBe("The server is gone.");
    expect(store.ui.certificate).not.toBeNull();
    running = store.trustReviewedCertificate();
    (await backend.take("trust_certificate", { id: 1, fingerprint: "AB:CD" })).resolve(null);
    await running;
    expect(store.detailsForm.trustedCertificates).toEqual(["AB:CD"]);
    expect(store.ui.certificate).toBeNull();
    expect(store.ui).toMatchObject({ connectOpen: true, connectServerId: 1 });
  });
});

describe("connecting again after a certificate review", () => {
  it("offers the sign-in just remembered and takes the certificate's error away", async () => {
    start({
      save_server_password: () => null,
      save_sasl_credentials: () => null,
      connect_server: () => null,
      subscribe_server: () => null,
      trust_certificate: () => null,
      list_servers: () => [serverRecord(1)],
      saved_sign_in: () => ({ sasl: true, serverPassword: true, clientCertificate: false }),
    });
    Object.assign(store, { useServerPassword: true, serverPassword: "hunter2", useSasl: true, saslUsername: "ann", saslPassword: "s3cret" });
    store.ui.connectServerId = 1;
    await store.connect(1);
    // The connection ends on a certificate nothing vouches for.
    const state = store.connections.get(1)!;
    Object.assign(state, { status: "disconnected", error: "The server's certificate is not trusted." });
    store.ui.certificate = { serverId: 1, fingerprint: "AB:CD", reason: "unknown issuer" };
    await store.trustReviewedCertificate();
    expect(store.ui).toMatchObject({ connectOpen: true, connectServerId: 1, certificate: null });
    expect(store).toMatchObject({ useServerPassword: true, serverPasswordMode: "saved", useSasl: true, saslMode: "saved" });
    expect(state.error).toBe("");
    await store.connect(1);
    expect(backend.commands("connect_server").pop()).toEqual({
      id: 1,
      auth: null,
      useSaved: true,
      serverPassword: null,
      useSavedServerPassword: true,
      useClientCertificate: false,
    });
  });
});

describe("small openers", () => {
  it("the channel list gets a new nonce each time; the live selection excludes archived servers", () => {
    start();
    store.openChannels(1, "rust");
    store.openChannels(1, "rust");
    expect(store.ui.channels).toEqual({ serverId: 1, query: "rust", nonce: 2 });
    expect(store.view).toBe("channels");
    expect(store.liveSelectedId()).toBe(1);
    store.archived = [serverRecord(9)];
    store.selectedId = 9;
    expect(store.liveSelectedId()).toBeNull();
  });
});
