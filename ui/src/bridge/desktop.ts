// Thin wrappers over the framework operations the page is permitted (21 in all) and over the web
// platform inside the view. Failures come back as the shell's sentence, unchanged.

import { listen, operation } from "@/bridge/transport";

// Every framework operation the page may call; the shell refuses any other.
export const permittedOperations = [
  "window.close",
  "window.destroy",
  "window.hide",
  "window.minimize",
  "window.is_fullscreen",
  "window.set_fullscreen",
  "window.set_theme",
  "window.start_dragging",
  "window.toggle_maximize",
  "event.listen",
  "event.unlisten",
  "notification.is_permission_granted",
  "notification.request_permission",
  "notification.notify",
  "opener.open_url",
  "autostart.enable",
  "autostart.disable",
  "autostart.is_enabled",
  "updater.check",
  "updater.download_and_install",
  "process.restart",
] as const;

export type WindowTheme = "dark" | "light";

// A close request the handler may prevent; unprevented, the window is destroyed afterwards.
export interface CloseRequest {
  preventDefault(): void;
  readonly defaultPrevented: boolean;
}

// The shell event of the main window's close request.
export const closeRequestedEvent = "window-close-requested";

export function onWindowClose(handler: (request: CloseRequest) => void | Promise<void>): Promise<() => void> {
  return listen(closeRequestedEvent, async () => {
    let prevented = false;
    const request: CloseRequest = {
      preventDefault: () => {
        prevented = true;
      },
      get defaultPrevented() {
        return prevented;
      },
    };
    await handler(request);
    if (!prevented) await operation("window.destroy");
  });
}

export function closeWindow(): Promise<void> {
  return operation("window.close");
}

export function hideWindow(): Promise<void> {
  return operation("window.hide");
}

export function minimizeWindow(): Promise<void> {
  return operation("window.minimize");
}

export async function toggleFullscreen(): Promise<void> {
  const fullscreen = await operation<boolean>("window.is_fullscreen");
  await operation("window.set_fullscreen", { fullscreen: !fullscreen });
}

export function setWindowTheme(theme: WindowTheme): Promise<void> {
  return operation("window.set_theme", { theme });
}

export function startDragging(): Promise<void> {
  return operation("window.start_dragging");
}

export function toggleMaximize(): Promise<void> {
  return operation("window.toggle_maximize");
}

export function onQuitRequested(handler: () => void): Promise<() => void> {
  return listen("quit-requested", () => handler());
}

export const notificationSound = "message-new-instant";

async function notificationAllowed(): Promise<boolean> {
  const permission = typeof Notification === "undefined" ? "default" : Notification.permission;
  if (permission === "granted" || permission === "denied") return permission === "granted";
  return (await operation<boolean>("notification.is_permission_granted")) === true;
}

async function requestNotificationPermission(): Promise<string> {
  if (typeof Notification !== "undefined" && Notification.requestPermission) {
    return Notification.requestPermission();
  }
  return operation<string>("notification.request_permission");
}

// Shows one desktop notification when the user allows them, asking first while undecided. A
// refusal ends the call quietly; any failure on the way fails it.
export async function showNotification(title: string, body: string, sound = false): Promise<void> {
  if (!(await notificationAllowed())) {
    if ((await requestNotificationPermission()) !== "granted") return;
  }
  const notification: Record<string, unknown> = { title, body };
  if (sound) notification.sound = notificationSound;
  await operation("notification.notify", notification);
}

export function openExternal(url: string): Promise<void> {
  return operation("opener.open_url", { url });
}

export function copyText(text: string): Promise<void> {
  return navigator.clipboard.writeText(text);
}

export async function autostartEnabled(): Promise<boolean> {
  return (await operation<boolean>("autostart.is_enabled")) === true;
}

export function setAutostart(enabled: boolean): Promise<void> {
  return operation(enabled ? "autostart.enable" : "autostart.disable");
}

export interface UpdateFound {
  version: string;
}

let rememberedUpdate: UpdateFound | null = null;

// Asks the updater; the answer replaces the remembered update every time.
export async function checkForUpdate(): Promise<UpdateFound | null> {
  const found = await operation<{ version?: unknown } | null>("updater.check");
  rememberedUpdate = found && typeof found.version === "string" ? { version: found.version } : null;
  return rememberedUpdate ? { version: rememberedUpdate.version } : null;
}

export const noUpdateToInstall = "There is no update to install.";

export async function installUpdate(): Promise<void> {
  if (!rememberedUpdate) throw noUpdateToInstall;
  await operation("updater.download_and_install", { version: rememberedUpdate.version });
}

export function restartApp(): Promise<void> {
  return operation("process.restart");
}

