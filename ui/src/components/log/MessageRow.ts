// One line of the log: its time, an origin button for a feed line, the marker, the sender and the
// formatted text. Rendered without a component instance of its own, as the log makes many rows
// a frame under a flood; what a row shows is read once per line and text.

import { h, inject, type FunctionalComponent, type VNode, type VNodeArrayChildren } from "vue";
import { fragmentNode } from "@/components/log/MessageFragment";
import { parseFormatting, type Run } from "@/lib/text/formatting";
import { highlightNick } from "@/lib/text/highlight";
import { actionText, clientSender } from "@/lib/text/names";
import { appStateKey } from "@/state/appState";
import type { Line } from "@/state/serverState";
import { unconfirmedText } from "@/state/unconfirmed";

const clock = new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit", hourCycle: "h23" });

interface RowView {
  text: string;
  nick: string;
  time: string;
  system: boolean;
  action: string | null;
  own: boolean;
  runs: Run[];
}

// Kept beside each line; read again when its text (a redaction) or the nickname changed.
const views = new WeakMap<Line, RowView>();

function rowView(message: Line, nick: string): RowView {
  const kept = views.get(message);
  if (kept && kept.text === message.text && kept.nick === nick) return kept;
  const system = message.sender === clientSender;
  const action = actionText(message.text);
  const own = message.sent || (!!nick && message.sender.toLowerCase() === nick.toLowerCase());
  const runs = parseFormatting(action ?? message.text);
  const view = {
    text: message.text,
    nick,
    time: clock.format(message.at),
    system,
    action,
    own,
    runs: system || own ? runs : highlightNick(runs, nick),
  };
  views.set(message, view);
  return view;
}

const muted = "text-muted-foreground";

const MessageRow: FunctionalComponent<{ message: Line; nick?: string }> = (props) => {
  const message = props.message;
  const view = rowView(message, props.nick ?? "");
  const store = inject(appStateKey, null);
  const text = view.runs.map(fragmentNode);
  const origin = message.origin;
  const openOrigin = () => {
    if (!origin || !store) return;
    const openConversation = store.openConversation as (serverId: number, target: string) => unknown;
    void Promise.resolve(openConversation(origin.serverId, message.target));
  };
  let body: VNode | VNodeArrayChildren;
  if (view.system) body = h("span", { class: muted }, text);
  else if (view.action !== null)
    body = h("span", { class: "italic" }, [h("span", { class: muted }, message.sender), " ", ...text]);
  else
    body = [
      h("span", { class: ["font-normal", view.own ? "text-primary" : "text-foreground"] }, message.sender),
      " ",
      ...text,
    ];
  // A sent line whose echo never came: it says so under the text, which stays selectable, and
  // offers to send it again.
  const unconfirmed = message.unconfirmed && store
    ? h("div", { class: "text-xs font-normal text-warning", "data-unconfirmed-note": "" }, [
        h("span", unconfirmedText),
        " ",
        h(
          "button",
          {
            type: "button",
            class: "ml-1 rounded-sm underline underline-offset-2 hover:text-foreground focus-visible:outline-2 focus-visible:outline-ring",
            onClick: () => void Promise.resolve((store.sendAgain as (line: Line) => unknown)(message)),
          },
          "Send again",
        ),
      ])
    : null;
  // The spaces between the parts take no room in the row; they keep copied text readable.
  return h(
    "div",
    {
      class: "flex gap-2 px-3 py-px text-sm font-light hover:bg-accent/40",
      "data-action": view.action !== null ? "" : undefined,
      "data-system": view.system ? "" : undefined,
      "data-unconfirmed": message.unconfirmed ? "" : undefined,
    },
    [
      h("time", { class: "w-10 shrink-0 text-right text-muted-foreground tabular-nums" }, view.time),
      " ",
      origin
        ? [
            h("button", { type: "button", class: "group shrink-0 text-muted-foreground", onClick: openOrigin }, [
              `[${origin.server} · `,
              h("span", { class: "text-primary group-hover:underline" }, message.target),
              "]",
            ]),
            " ",
          ]
        : null,
      view.system
        ? null
        : [
            message.unconfirmed
              ? h("span", { class: "shrink-0 font-normal text-warning", title: unconfirmedText }, "!")
              : h("span", { class: "shrink-0 text-muted-foreground" }, view.action !== null ? "*" : "-"),
            " ",
          ],
      h("div", { class: "min-w-0 flex-1 break-words whitespace-pre-line" }, [body, unconfirmed ? [" ", unconfirmed] : null]),
    ],
  );
};
MessageRow.props = ["message", "nick"];

export default MessageRow;
