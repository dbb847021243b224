import { afterEach, describe, expect, it } from "vitest";
import { nextTick } from "vue";
import type { Server } from "@/bridge/records";
import { fakeShell, type Posted } from "@/bridge/testBridge";
import ChannelModesDialog from "@/components/modes/ChannelModesDialog.vue";
import { mountWithStore, unmountAll } from "@/components/log/testMount";
import { serverState } from "@/state/appState";
import { member } from "@/state/testFixtures";

afterEach(unmountAll);

const settle = async () => {
  for (let i = 0; i < 5; i++) await nextTick();
};

// ann in #kivo (+ntl 10) on Libera; `ownModes` are ann's prefix modes.
async function openEditor(ownModes = "o", answer: (m: Posted) => unknown = () => null) {
  const shell = fakeShell(answer);
  const mounted = mountWithStore(ChannelModesDialog, () => ({}));
  const { store } = mounted;
  store.servers = [{ id: 1, name: "Libera", nickname: "ann" } as Server];
  const state = serverState(store, 1);
  state.nickname = "ann";
  state.prefixes = [..."qaohv"].map((mode) => ({ mode, prefix: "" }));
  state.rooms.push({
    name: "#kivo",
    topic: "Hello",
    members: [member("Ann", ownModes)],
    modes: [{ mode: "l", argument: "10" }, { mode: "n", argument: "" }, { mode: "t", argument: "" }],
  });
  store.ui.channelModes = { serverId: 1, channel: "#KIVO" };
  await settle();
  const dialog = () => document.querySelector<HTMLElement>("[role=dialog]");
  const field = (label: string) =>
    [...dialog()!.querySelectorAll("label")].find((l) => l.textContent!.includes(label))!.querySelector<HTMLInputElement>("input, textarea")!;
  const type = async (label: string, text: string) => {
    const input = field(label);
    input.value = text;
    input.dispatchEvent(new Event("input"));
    await settle();
  };
  const tick = async (label: string) => {
    field(label).click();
    await settle();
  };
  const applyButton = () => [...dialog()!.querySelectorAll("button")].find((b) => b.textContent!.trim() === "Apply")!;
  const modeCalls = () => shell.posted.filter((p) => p.command === "set_mode" || p.command === "set_topic");
  shell.posted.splice(0);
  return { ...mounted, state, shell, dialog, field, type, tick, applyButton, modeCalls };
}

describe("the channel-mode editor", () => {
  it("asks for the editable lists when it opens, and shows operators' lists to operators only", async () => {
    const shell = fakeShell();
    const mounted = mountWithStore(ChannelModesDialog, () => ({}));
    const state = serverState(mounted.store, 1);
    state.nickname = "ann";
    state.prefixes = [..."qaohv"].map((mode) => ({ mode, prefix: "" }));
    state.rooms.push({ name: "#kivo", topic: "", members: [member("ann", "h")], modes: [] });
    state.modeLists["#kivo b"] = [{ mask: "*!*@bad", setBy: "bob", setAt: null }];
    mounted.store.ui.channelModes = { serverId: 1, channel: "#kivo" };
    await settle();
    expect(shell.posted.filter((p) => p.command === "set_mode").map((p) => p.args.change)).toEqual(["+b"]);
    expect(state.modeLists["#kivo b"]).toBeUndefined();
    const sections = [...document.querySelectorAll("[data-mode-list]")];
    expect(sections.map((s) => s.querySelector("h3")!.textContent!.trim())).toEqual(["Bans (+b)", "Ban exceptions (+e)", "Invite exceptions (+I)"]);
    expect(sections.map((s) => s.textContent!.includes("Channel operators only"))).toEqual([false, true, true]);
    expect(sections.map((s) => s.querySelector("input") !== null)).toEqual([true, false, false]);
  });

  it("sends the topic first, then the packed mode changes, and stays enabled until the server answers", async () => {
    const editor = await openEditor();
    expect(editor.applyButton().disabled).toBe(true);
    await editor.type("Topic", "New topic");
    await editor.tick("Moderated");
    await editor.tick("Only operators set the topic");
    await editor.type("Key", "pw");
    await editor.type("User limit", "20");
    expect(editor.applyButton().disabled).toBe(false);
    editor.applyButton().click();
    await settle();
    expect(editor.modeCalls().map((p) => [p.command, p.args])).toEqual([
      ["set_topic", { id: 1, channel: "#KIVO", topic: "New topic" }],
      ["set_mode", { id: 1, target: "#KIVO", change: "+m-t+k pw" }],
      ["set_mode", { id: 1, target: "#KIVO", change: "+l 20" }],
    ]);
  });

  it("leaves the Enter of an input method's composition to it, in the settings and the list fields", async () => {
    const editor = await openEditor();
    await editor.type("Topic", "\u65b0\u3057\u3044");
    const add = editor.dialog()!.querySelector<HTMLInputElement>("[aria-label='Add to Bans (+b)']")!;
    add.value = "*!*@\u304b";
    add.dispatchEvent(new Event("input"));
    for (const field of [editor.field("Topic"), add])
      for (const init of [{ isComposing: true }, { keyCode: 229 }])
        field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", cancelable: true, ...init }));
    await settle();
    expect(editor.modeCalls()).toEqual([]);
  });

  it("refuses a bad limit and sends nothing", async () => {
    const editor = await openEditor();
    await editor.type("User limit", "007");
    editor.applyButton().click();
    await settle();
    expect(editor.dialog()!.querySelector("[role=alert]")!.textContent).toBe("The user limit (+l) must be a whole number above 0.");
    expect(editor.modeCalls()).toEqual([]);
  });

  it("stops at the first refused change and shows its sentence", async () => {
    const editor = await openEditor("o", (m) => {
      if (m.command === "set_mode" && m.args.change !== "+b" && m.args.change !== "+e" && m.args.change !== "+I")
        throw "Enter a valid target and mode change.";
      return null;
    });
    editor.state.modeSupport.perLine = 1;
    await editor.tick("Moderated");
    await editor.tick("Secret");
    editor.applyButton().click();
    await settle();
    expect(editor.modeCalls().map((p) => p.args.change)).toEqual(["+m"]);
    expect(editor.dialog()!.querySelector("[role=alert]")!.textContent).toBe("Enter a valid target and mode change.");
  });

  it("follows another operator's +m while keeping an edited limit", async () => {
    const editor = await openEditor();
    await editor.type("User limit", "25");
    editor.state.rooms[0].modes = [{ mode: "l", argument: "10" }, { mode: "m", argument: "" }, { mode: "n", argument: "" }, { mode: "t", argument: "" }];
    await settle();
    expect(editor.field("Moderated").checked).toBe(true);
    expect(editor.field("User limit").value).toBe("25");
    editor.applyButton().click();
    await settle();
    expect(editor.modeCalls().map((p) => p.args.change)).toEqual(["+l 25"]);
  });

  it("closes itself when the channel goes", async () => {
    const editor = await openEditor();
    expect(editor.dialog()).not.toBeNull();
    editor.state.rooms.splice(0);
    await settle();
    expect(editor.store.ui.channelModes).toBeNull();
  });
});
