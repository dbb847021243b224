import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const setWindowTheme = vi.fn<(theme: string) => Promise<void>>();
vi.mock("@/bridge/desktop", () => ({ setWindowTheme }));

let desktopPrefersDark = false;

function stubDesktop(prefersDark: boolean) {
  desktopPrefersDark = prefersDark;
  vi.stubGlobal("matchMedia", (query: string) => ({
    media: query,
    get matches() {
      return query === "(prefers-color-scheme: dark)" && desktopPrefersDark;
    },
    addEventListener: vi.fn(),
    removeEventListener: vi.fn(),
  }));
}

async function freshTheme() {
  vi.resetModules();
  return import("@/lib/settings/theme");
}

beforeEach(() => {
  localStorage.clear();
  document.documentElement.className = "";
  setWindowTheme.mockReset().mockResolvedValue(undefined);
});

afterEach(() => vi.unstubAllGlobals());

describe("initial theme", () => {
  it.each([
    { stored: null, prefersDark: true, dark: true },
    { stored: null, prefersDark: false, dark: false },
    { stored: "", prefersDark: true, dark: true },
    { stored: "dark", prefersDark: false, dark: true },
    { stored: "light", prefersDark: true, dark: false },
    { stored: "Dark", prefersDark: true, dark: false },
    { stored: "solarized", prefersDark: true, dark: false },
  ])("stored $stored, desktop prefers dark $prefersDark: dark is $dark", async ({ stored, prefersDark, dark }) => {
    if (stored !== null) localStorage.setItem("theme", stored);
    stubDesktop(prefersDark);
    const { useTheme } = await freshTheme();
    expect(useTheme().isDark.value).toBe(dark);
    expect(document.documentElement.classList.contains("dark")).toBe(dark);
    // Reading the theme stores nothing.
    expect(localStorage.getItem("theme")).toBe(stored);
  });

  it("does not follow a later change of the desktop's preference", async () => {
    stubDesktop(true);
    const { useTheme } = await freshTheme();
    desktopPrefersDark = false;
    const again = useTheme();
    expect(again.isDark.value).toBe(true);
    expect(document.documentElement.classList.contains("dark")).toBe(true);
  });
});

describe("toggleTheme", () => {
  it("switches, stores the word and tells the window; twice returns to the start", async () => {
    stubDesktop(false);
    const { useTheme, toggleTheme } = await freshTheme();
    const a = useTheme();
    const b = useTheme();
    expect(a.isDark).toBe(b.isDark);

    toggleTheme();
    expect(b.isDark.value).toBe(true);
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    expect(localStorage.getItem("theme")).toBe("dark");
    expect(setWindowTheme).toHaveBeenLastCalledWith("dark");

    a.toggleTheme();
    expect(b.isDark.value).toBe(false);
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    expect(localStorage.getItem("theme")).toBe("light");
    expect(setWindowTheme).toHaveBeenLastCalledWith("light");
  });

  it("ignores a failing native window theme", async () => {
    stubDesktop(false);
    setWindowTheme.mockRejectedValue("no window");
    const { useTheme, toggleTheme } = await freshTheme();
    expect(() => toggleTheme()).not.toThrow();
    await Promise.resolve();
    expect(useTheme().isDark.value).toBe(true);
    expect(localStorage.getItem("theme")).toBe("dark");
  });
});

describe("bootstrap", () => {
  // The mounted page starts timers of its own (its toasts close after a while, and a toast that
  // changes starts its timer again); they must not fire once this file's page environment is gone,
  // so each test takes its page down while the clock is still fake.
  let mounted: { unmount(): void } | undefined;
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] }));
  afterEach(() => {
    mounted?.unmount();
    mounted = undefined;
    vi.clearAllTimers();
    vi.useRealTimers();
  });

  it.each([
    { prefersDark: true, word: "dark" },
    { prefersDark: false, word: "light" },
  ])("sets the window theme to $word and mounts the root component", async ({ prefersDark, word }) => {
    stubDesktop(prefersDark);
    setWindowTheme.mockRejectedValue("refused");
    document.body.innerHTML = '<div id="app"></div>';
    vi.resetModules();
    mounted = (await import("@/main")).app;
    expect(setWindowTheme).toHaveBeenCalledTimes(1);
    expect(setWindowTheme).toHaveBeenCalledWith(word);
    expect(document.documentElement.classList.contains("dark")).toBe(prefersDark);
    expect(document.getElementById("app")?.textContent).toContain("kivo");
  }, 60_000); // loads the whole page tree afresh
});
