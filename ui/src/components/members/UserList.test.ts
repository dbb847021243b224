import { afterEach, describe, expect, it } from "vitest";
import { nextTick, shallowRef, toRaw } from "vue";
import type { Member, Server } from "@/bridge/records";
import { heldBackend, settle } from "@/bridge/heldBackend";
import { mountWithStore, unmountAll } from "@/components/log/testMount";
import UserList from "@/components/members/UserList.vue";
import { serverState } from "@/state/appState";
import { applySnapshot } from "@/state/live";
import { member, snapshot } from "@/state/testFixtures";

afterEach(unmountAll);

const five = ["q", "a", "o", "h", "v"].map((mode, i) => ({ mode, prefix: "~&@%+"[i] }));
const users = [member("alice", "o"), member("bob", "v", { away: true, account: "bobby" }), member("carol", "", { host: "", bot: true })];

// Mounts the pane over the channel's members as the shell passes them: the plain records the
// store holds, in the order given.
async function mount(over: Parameters<typeof snapshot>[0] = {}, members: Member[] = users) {
  const backend = heldBackend({ list_ignores: () => [{ nick: "carol", channel: "#kivo" }], set_mode: () => null, send_ctcp: () => null });
  const shown = shallowRef<Member[]>([]);
  const { root, store } = mountWithStore(UserList, () => ({ users: shown.value, serverId: 1, channel: "#kivo" }));
  store.servers = [{ id: 1, name: "Libera" } as Server];
  const state = serverState(store, 1);
  applySnapshot(store, 1, state, snapshot({ prefixes: five, channels: [{ name: "#kivo", topic: "", members, modes: [] }], ...over }));
  shown.value = [...toRaw(state.rooms[0].members)];
  await nextTick();
  const spacer = root.querySelector<HTMLElement>("[aria-label='User list']")!.firstElementChild as HTMLElement;
  // Until the frame after the pane's first, it holds no rows, only the room they take.
  const before = { rows: root.querySelectorAll("[data-nick]").length, height: parseInt(spacer.style.paddingTop) + parseInt(spacer.style.paddingBottom) };
  await frame();
  await frame();
  await nextTick();
  // Opens the menu of one row with a left click, as a person does.
  const open = async (nick: string) => {
    document.querySelector<HTMLElement>(`[data-nick="${nick}"]`)!.dispatchEvent(new MouseEvent("click", { bubbles: true, clientX: 5, clientY: 5 }));
    await settle();
    await nextTick();
    const menu = document.querySelector("[role=menu]");
    return [...(menu?.querySelectorAll("[role=menuitem]") ?? [])].map((item) => item.textContent!.replace(/\s+/g, " ").trim());
  };
  const choose = async (label: string) => {
    [...document.querySelectorAll<HTMLElement>("[role=menuitem]")].find((item) => item.textContent!.trim().startsWith(label))!.click();
    await settle();
  };
  return { backend, root, store, state, open, choose, before };
}

const frame = () => new Promise((done) => requestAnimationFrame(done));

describe("UserList", () => {
  it("shows prefix symbols, the away state and the account of each member", async () => {
    const { root } = await mount();
    const rows = [...root.querySelectorAll<HTMLElement>("[data-nick]")];
    expect(rows.map((row) => row.textContent!.replace(/\s+/g, ""))).toEqual(["@alice", "+bob", "carol"]);
    expect(rows[1].hasAttribute("data-away")).toBe(true);
    expect(rows[1].title).toBe("Signed in as bobby");
    expect(rows[2].querySelector("[aria-label=Bot]")).not.toBeNull();
  });

  it("offers an operator of the channel every action on another member, with the nickname ban mask when the host is unknown", async () => {
    const { open, choose, backend } = await mount({ mute: { mode: "b", mask: "~q:" } });
    const entries = await open("carol");
    expect(entries).toEqual([
      "Open query", "Whois", "CTCP", "Copy nick", "Ignore",
      "Give owner+q", "Give admin+a", "Give op+o", "Give halfop+h", "Give voice+v",
      "Kick…", "Kick and ban…", "Bancarol!*@*", "Unban", "Mute", "Unmute",
    ]);
    await choose("Mute");
    expect(backend.commands("set_mode")).toEqual([{ id: 1, target: "#kivo", change: "+b ~q:carol!*@*" }]);
  });

  it("offers on the user's own row only the grants, besides whois, CTCP and copy", async () => {
    const { open } = await mount();
    expect(await open("alice")).toEqual([
      "Whois", "CTCP", "Copy nick", "Give owner+q", "Give admin+a", "Take op-o", "Give halfop+h", "Give voice+v",
    ]);
  });

  it("asks for a reason before a kick and ban, and bans before it kicks", async () => {
    const { open, choose, store, backend } = await mount();
    await open("bob");
    await choose("Kick and ban…");
    const prompt = store.ui.prompt!;
    expect([prompt.title, prompt.description, prompt.confirmLabel]).toEqual(["Kick and ban bob", "Bans *!*@bob.example on #kivo, then kicks.", "Kick and ban"]);
    const submitted = prompt.submit("  flooding ");
    (await backend.take("kick_member", { nickname: "bob", reason: "flooding" })).resolve(null);
    await submitted;
    const order = backend.posted.filter((p) => p.command === "set_mode" || p.command === "kick_member");
    expect(order.map((p) => [p.command, p.args.change ?? p.args.channel])).toEqual([["set_mode", "+b *!*@bob.example"], ["kick_member", "#kivo"]]);
  });

  it("keeps only the rows in view in the page, follows the scroll, and opens the menu of the row clicked there", async () => {
    const many = Array.from({ length: 5000 }, (_, i) => member(`user${String(i).padStart(4, "0")}`));
    const { root, open, before } = await mount({}, many);
    expect(before).toEqual({ rows: 0, height: 5000 * 28 });
    const rows = () => [...root.querySelectorAll<HTMLElement>("[data-nick]")].map((row) => row.dataset.nick!);
    const list = root.querySelector<HTMLElement>("[aria-label='User list']")!;
    const spacer = list.firstElementChild as HTMLElement;
    const atTop = rows();
    expect(atTop[0]).toBe("user0000");
    expect(atTop.length).toBeGreaterThan(10);
    expect(atTop.length).toBeLessThan(100);
    // The padding stands for the rows left out, so the scroll bar spans the whole list.
    expect(parseInt(spacer.style.paddingBottom)).toBe((5000 - atTop.length) * 28);

    list.scrollTop = 3000 * 28;
    list.dispatchEvent(new Event("scroll"));
    await nextTick();
    const further = rows();
    expect(further).toContain("user3000");
    expect(further).not.toContain("user0000");
    expect(parseInt(spacer.style.paddingTop)).toBe(5000 * 28 - parseInt(spacer.style.paddingBottom) - further.length * 28);
    await open("user3004");
    expect(document.querySelector("[data-menu-header]")!.textContent).toContain("user3004");
  });

  it("shows a member going away and signing in on the row already shown", async () => {
    const { root, state } = await mount();
    const carolInStore = state.rooms[0].members.find((entry) => entry.nickname === "carol")!;
    carolInStore.away = true;
    carolInStore.account = "caz";
    await nextTick();
    const row = root.querySelector<HTMLElement>("[data-nick='carol']")!;
    expect(row.hasAttribute("data-away")).toBe(true);
    expect(row.title).toBe("Signed in as caz");
  });
});
