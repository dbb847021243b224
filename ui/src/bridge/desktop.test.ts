import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  checkForUpdate,
  installUpdate,
  onQuitRequested,
  onWindowClose,
  permittedOperations,
  showNotification,
  toggleFullscreen,
} from "@/bridge/desktop";
import { fakeShell, type Posted } from "@/bridge/testBridge";

type Answer = (message: Posted) => unknown;
let answers: Record<string, Answer>;
let shell: ReturnType<typeof fakeShell>;

beforeEach(() => {
  answers = {};
  shell = fakeShell((message) => answers[message.operation ?? ""]?.(message) ?? null);
});
afterEach(() => {
  delete window.__kivo;
  vi.unstubAllGlobals();
});

const operations = () => shell.posted.map((m) => [m.operation, m.args]);

it("uses only the permitted framework operations", () => {
  expect(permittedOperations).toHaveLength(21);
  expect(new Set(permittedOperations).size).toBe(21);
});

describe("showNotification", () => {
  function stubPermission(permission: string, requested = "granted") {
    const requestPermission = vi.fn(async () => requested);
    vi.stubGlobal("Notification", { permission, requestPermission });
    return requestPermission;
  }

  it.each([
    { permission: "granted", framework: false, requested: "granted", shown: true, asked: false },
    { permission: "denied", framework: true, requested: "denied", shown: false, asked: true },
    { permission: "default", framework: true, requested: "granted", shown: true, asked: false },
    { permission: "default", framework: false, requested: "granted", shown: true, asked: true },
    { permission: "default", framework: false, requested: "denied", shown: false, asked: true },
    { permission: "default", framework: false, requested: "default", shown: false, asked: true },
  ])("web $permission, framework granted $framework, request answers $requested", async (c) => {
    answers["notification.is_permission_granted"] = () => c.framework;
    const request = stubPermission(c.permission, c.requested);
    await expect(showNotification("Title", "Body")).resolves.toBeUndefined();
    expect(request).toHaveBeenCalledTimes(c.asked ? 1 : 0);
    const shown = shell.posted.filter((m) => m.operation === "notification.notify");
    expect(shown.map((m) => m.args)).toEqual(c.shown ? [{ title: "Title", body: "Body" }] : []);
    const askedFramework = shell.posted.some((m) => m.operation === "notification.is_permission_granted");
    expect(askedFramework).toBe(c.permission === "default");
  });

  it("names the sound when one is wanted, and fails when showing fails", async () => {
    stubPermission("granted");
    await showNotification("T", "B", true);
    expect(operations()).toEqual([["notification.notify", { title: "T", body: "B", sound: "message-new-instant" }]]);
    answers["notification.notify"] = () => {
      throw new Error("Notifications are unavailable.");
    };
    await expect(showNotification("T", "B")).rejects.toBe("Notifications are unavailable.");
  });
});

describe("updates", () => {
  it("remember the last answer of the updater and install only that", async () => {
    answers["updater.check"] = () => ({ version: "2.1.0", date: "x" });
    await expect(checkForUpdate()).resolves.toEqual({ version: "2.1.0" });
    await installUpdate();
    expect(shell.posted.at(-1)).toEqual({ operation: "updater.download_and_install", args: { version: "2.1.0" } });

    answers["updater.check"] = () => null;
    await expect(checkForUpdate()).resolves.toBeNull();
    await expect(installUpdate()).rejects.toBe("There is no update to install.");

    answers["updater.check"] = () => ({ version: "2.2.0" });
    await checkForUpdate();
    answers["updater.download_and_install"] = () => {
      throw new Error("The update signature does not specify the version it was signed for.");
    };
    await expect(installUpdate()).rejects.toBe("The update signature does not specify the version it was signed for.");
  });
});

describe("window", () => {
  it("toggles fullscreen from the window's own state", async () => {
    answers["window.is_fullscreen"] = () => true;
    await toggleFullscreen();
    expect(operations()).toEqual([
      ["window.is_fullscreen", {}],
      ["window.set_fullscreen", { fullscreen: false }],
    ]);
  });

  it("destroys the window after an unprevented close request only", async () => {
    let prevent = true;
    const handled: boolean[] = [];
    const remove = await onWindowClose(async (request) => {
      if (prevent) request.preventDefault();
      handled.push(request.defaultPrevented);
    });
    expect(operations()).toEqual([["event.listen", { event: "window-close-requested" }]]);

    shell.emit("window-close-requested");
    await vi.waitFor(() => expect(handled).toEqual([true]));
    prevent = false;
    shell.emit("window-close-requested");
    await vi.waitFor(() => expect(operations().at(-1)).toEqual(["window.destroy", {}]));
    expect(operations().filter(([op]) => op === "window.destroy")).toHaveLength(1);

    remove();
    await vi.waitFor(() => expect(operations().at(-1)).toEqual(["event.unlisten", { event: "window-close-requested" }]));
  });

  it("delivers quit-requested to every listener until removed", async () => {
    const a = vi.fn();
    const b = vi.fn();
    const removeA = await onQuitRequested(a);
    const removeB = await onQuitRequested(b);
    expect(operations()).toEqual([
      ["event.listen", { event: "quit-requested" }],
      ["event.listen", { event: "quit-requested" }],
    ]);
    shell.emit("quit-requested");
    removeA();
    shell.emit("quit-requested");
    expect([a.mock.calls.length, b.mock.calls.length]).toEqual([1, 2]);
    removeB();
    removeB();
    await vi.waitFor(() => expect(operations().filter(([op]) => op === "event.unlisten")).toHaveLength(2));
  });
});
