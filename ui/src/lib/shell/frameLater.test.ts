import { describe, expect, it } from "vitest";
import { effectScope, nextTick, ref } from "vue";
import { useFrameLater } from "@/lib/shell/frameLater";

const frame = () => new Promise((done) => requestAnimationFrame(done));

describe("useFrameLater", () => {
  it("starts at the source's value and takes the changes of a frame together in the next one", async () => {
    const source = ref(1);
    const scope = effectScope();
    const later = scope.run(() => useFrameLater(() => source.value))!;
    expect(later.value).toBe(1);
    source.value = 2;
    await nextTick();
    source.value = 3;
    await nextTick();
    expect(later.value).toBe(1);
    await frame();
    expect(later.value).toBe(3);
    scope.stop();
  });

  it("changes no more once its scope has ended", async () => {
    const source = ref("a");
    const scope = effectScope();
    const later = scope.run(() => useFrameLater(() => source.value))!;
    source.value = "b";
    await nextTick();
    scope.stop();
    await frame();
    await frame();
    expect(later.value).toBe("a");
  });
});
