// One submission at a time: a busy flag, the failure's sentence, and a second submit while the
// first runs ignored.

import { ref } from "vue";
import { failureText } from "@/bridge/transport";

export function useSubmission() {
  const busy = ref(false);
  const error = ref("");
  async function run(action: () => Promise<unknown>): Promise<boolean> {
    if (busy.value) return false;
    busy.value = true;
    error.value = "";
    try {
      await action();
      return true;
    } catch (failure) {
      error.value = failureText(failure);
      return false;
    } finally {
      busy.value = false;
    }
  }
  return { busy, error, run };
}
