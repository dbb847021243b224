import { existsSync, readFileSync, statSync } from "node:fs";
import { dirname, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";

// The store's imports, read from the sources: the features import the store's module, and only the
// set-up imports the features, so neither module may be reached again from what it imports.

const src = resolve(__dirname, "..");
const isFile = (path: string) => existsSync(path) && statSync(path).isFile();

// The page's own code modules a source file imports (packages and assets left out), as paths.
function importsOf(file: string): string[] {
  const text = readFileSync(file, "utf8");
  const found: string[] = [];
  for (const match of text.matchAll(/(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+)["']([^"']+)["']/g)) {
    const specifier = match[1]!;
    let base: string;
    if (specifier.startsWith("@/")) base = resolve(src, specifier.slice(2));
    else if (specifier.startsWith(".")) base = resolve(dirname(file), specifier);
    else continue;
    const path = [base, `${base}.ts`, `${base}/index.ts`].find(isFile);
    if (path === undefined) throw new Error(`${relative(src, file)} imports ${specifier}, which is no file of the page`);
    if (/\.(ts|vue)$/.test(path)) found.push(path);
  }
  return found;
}

// A chain of imports from `start` back to itself, or null when there is none.
function cycleThrough(start: string): string[] | null {
  const reachedFrom = new Map<string, string>();
  const queue = [start];
  while (queue.length > 0) {
    const file = queue.shift()!;
    for (const next of importsOf(file)) {
      if (next === start) {
        const chain: string[] = [];
        for (let at = file; at !== start; at = reachedFrom.get(at)!) chain.unshift(at);
        return [start, ...chain, start].map((path) => relative(src, path));
      }
      if (reachedFrom.has(next)) continue;
      reachedFrom.set(next, file);
      queue.push(next);
    }
  }
  return null;
}

describe("the store's imports", () => {
  it.each(["state/appState.ts", "state/createAppState.ts"])("no import of %s leads back to it", (module) => {
    expect(cycleThrough(resolve(src, module))).toBeNull();
  });

  it("finds the imports it follows", () => {
    const importedBy = (module: string) => importsOf(resolve(src, module)).map((path) => relative(src, path));
    expect(importedBy("state/createAppState.ts")).toEqual(expect.arrayContaining(["state/appState.ts", "state/follow.ts"]));
    expect(importedBy("state/clock.ts")).toContain("state/appState.ts");
    expect(importedBy("state/appState.ts")).toEqual(expect.arrayContaining(["state/lines.ts", "state/serverState.ts"]));
  });
});
