// The settings panes as a person sees them, over a back end the test settles.

import { afterEach, describe, expect, it } from "vitest";
import { nextTick } from "vue";
import { heldBackend, settle } from "@/bridge/heldBackend";
import { mountWithStore, unmountAll } from "@/components/log/testMount";
import GeneralSettingsPane from "@/components/settings/GeneralSettingsPane.vue";
import HistorySettingsPane from "@/components/settings/HistorySettingsPane.vue";
import MentionsSettingsPane from "@/components/settings/MentionsSettingsPane.vue";
import ProxySettingsSection from "@/components/settings/ProxySettingsSection.vue";

afterEach(unmountAll);

const scope = (channels: string[] = []) => ({ channels, servers: [], criteria: [] });
const button = (root: HTMLElement, text: string) =>
  [...root.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined;
const type = async (input: HTMLInputElement, value: string) => {
  input.value = value;
  input.dispatchEvent(new Event("input"));
  await nextTick();
};
const allOn = Object.fromEntries(
  ["showJoin", "showPart", "showQuit", "showKick", "showNickChange", "replyVersion", "replyTime", "replyPing", "replySource",
    "keepRunning", "notifyDirect", "notifyMentions", "notifyChannel", "notifyContent", "notifySound", "sendTyping", "checkUpdates"].map((k) => [k, true]),
);

describe("General page", () => {
  it("shows every switch, the log-in switch, the missing tray and the updates; a copy without updates says who updates it", async () => {
    let supported = true;
    heldBackend({
      general_settings: () => ({ settings: allOn, trayMissing: true, updatesSupported: supported, error: null }),
      proxy_settings: () => ({ kind: "none", host: "", port: 0, username: "" }),
    });
    const { root, store } = mountWithStore(GeneralSettingsPane, () => ({}));
    store.updatesSupported = true;
    await settle();
    await nextTick();
    expect(root.querySelectorAll('[role="switch"]')).toHaveLength(18);
    expect(root.textContent).toContain("The tray icon could not be shown, so closing the window quits kivo.");
    expect(root.textContent).toContain("Start kivo when you log in");
    expect(button(root, "Check now")).toBeDefined();
    supported = false;
    store.updatesSupported = false;
    await nextTick();
    expect(root.textContent).toContain("Updates for this copy of kivo come from your package manager.");
    expect(button(root, "Check now")).toBeUndefined();
  });
});

describe("Mentions page", () => {
  it("keeps Save disabled until the rules change, and again once edited back", async () => {
    heldBackend({
      mention_rules: () => ({ nickname: { include: scope(["#a"]), exclude: scope(), caseInsensitive: true }, matches: [] }),
    });
    const { root } = mountWithStore(MentionsSettingsPane, () => ({}));
    await settle();
    await nextTick();
    const save = button(root, "Save")!;
    expect(save.disabled).toBe(true);
    const channels = root.querySelector("#nick-include-channels") as HTMLInputElement;
    expect(channels.value).toBe("#a");
    await type(channels, "#a #b");
    expect(save.disabled).toBe(false);
    expect(button(root, "Revert")).toBeDefined();
    await type(channels, "#a");
    expect(save.disabled).toBe(true);
  });
});

describe("History page", () => {
  it("lists a backup of 1025 bytes as 2 KB and selects no retention for a stored 45 days", async () => {
    const { root, store } = mountWithStore(HistorySettingsPane, () => ({}));
    store.historyConfig = { enabled: true, retentionDays: 45, cleanupConfirmed: true };
    store.retentionChoice = "45" as typeof store.retentionChoice;
    store.backups = [{ name: "kivo-1.db", bytes: 1025 }];
    await nextTick();
    expect(root.textContent).toContain("kivo-1.db · 2 KB");
    expect([...root.querySelectorAll<HTMLInputElement>('input[type="radio"]')].some((r) => r.checked)).toBe(false);
    expect(button(root, "Review selected backups")?.disabled).toBe(true);
    expect(button(root, "Change retention")).toBeDefined();
  });
});

describe("Proxy section", () => {
  it("typing only a password enables Save proxy", async () => {
    heldBackend({ proxy_settings: () => ({ kind: "socks5", host: "proxy.example.net", port: 1080, username: "me" }) });
    const { root } = mountWithStore(ProxySettingsSection, () => ({}));
    await settle();
    await nextTick();
    const save = button(root, "Save proxy")!;
    expect(save.disabled).toBe(true);
    await type(root.querySelector("#proxy-password") as HTMLInputElement, "secret");
    expect(save.disabled).toBe(false);
  });

  it("a failed load shows the sentence without fields", async () => {
    heldBackend({ proxy_settings: () => Promise.reject("The profile could not be read.") });
    const { root } = mountWithStore(ProxySettingsSection, () => ({}));
    await settle();
    await nextTick();
    expect(root.querySelector('[role="alert"]')?.textContent).toBe("The profile could not be read.");
    expect(button(root, "Save proxy")).toBeUndefined();
  });
});
