// The page's one theme state. The only thing the page keeps in web storage is this choice, under
// "theme" ("dark" or "light"); without a stored choice the desktop's preference at start decides,
// and later changes of that preference are not followed.

import { ref, type Ref } from "vue";
import { setWindowTheme } from "@/bridge/desktop";

const storageKey = "theme";

function storedTheme(): string | null {
  try {
    return window.localStorage.getItem(storageKey);
  } catch {
    return null;
  }
}

function prefersDark(): boolean {
  try {
    return window.matchMedia?.("(prefers-color-scheme: dark)").matches ?? false;
  } catch {
    return false;
  }
}

export function initialDark(): boolean {
  const stored = storedTheme();
  if (stored === "dark") return true;
  if (stored === null || stored === "") return prefersDark();
  return false;
}

function applyClass(dark: boolean) {
  document.documentElement.classList.toggle("dark", dark);
}

const isDark: Ref<boolean> = ref(initialDark());
applyClass(isDark.value);

export function themeWord(dark: boolean): "dark" | "light" {
  return dark ? "dark" : "light";
}

export function toggleTheme(): void {
  isDark.value = !isDark.value;
  applyClass(isDark.value);
  try {
    window.localStorage.setItem(storageKey, themeWord(isDark.value));
  } catch {
    // Storage may be refused; the theme still changes for this run.
  }
  setWindowTheme(themeWord(isDark.value)).catch(() => {});
}

export function useTheme(): { isDark: Ref<boolean>; toggleTheme: () => void } {
  return { isDark, toggleTheme };
}
