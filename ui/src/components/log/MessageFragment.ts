// A styled run of a message, topic or channel entry: its bold, italic, colours, decoration and the
// mark of the user's own nickname, with its links. Rendered without component instances, as the
// log makes many rows a frame under a flood.

import { h, type FunctionalComponent, type VNode } from "vue";
import { linkNodes } from "@/components/log/LinkText";
import { ircColour, type Run } from "@/lib/text/formatting";

export function fragmentNode(run: Run): VNode {
  // The run's own colours sit on the element itself, so they win over the mention's. Underline
  // and strikethrough are one property, so both are set together.
  const lines = [run.underline && "underline", run.strikethrough && "line-through"].filter(Boolean).join(" ");
  return h(
    "span",
    {
      class: { "font-bold": run.bold, italic: run.italic, "bg-primary/50 px-[2px] text-white": run.mention },
      style: { color: ircColour(run.fg), backgroundColor: ircColour(run.bg), textDecorationLine: lines || undefined },
      "data-mention": run.mention ? "" : undefined,
    },
    linkNodes(run.text),
  );
}

const MessageFragment: FunctionalComponent<{ fragment: Run }> = (props) => fragmentNode(props.fragment);
MessageFragment.props = ["fragment"];

// The runs of one text, side by side.
export const FormattedRuns: FunctionalComponent<{ runs: readonly Run[] }> = (props) => props.runs.map(fragmentNode);
FormattedRuns.props = ["runs"];

export default MessageFragment;
