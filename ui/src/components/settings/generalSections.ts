// The General page's switches, grouped under their sections in the order shown.

import type { GeneralSettings } from "@/bridge/records";

export interface GeneralSection {
  heading: string;
  note: string;
  rows: { key: keyof GeneralSettings; label: string }[];
}

export const generalSections: GeneralSection[] = [
  {
    heading: "Channel activity",
    note: "Hiding busy-channel noise also keeps it out of saved history.",
    rows: [
      { key: "showJoin", label: "Show when people join" },
      { key: "showPart", label: "Show when people leave" },
      { key: "showQuit", label: "Show when people quit" },
      { key: "showKick", label: "Show kicks" },
      { key: "showNickChange", label: "Show nickname changes" },
    ],
  },
  {
    heading: "Privacy",
    note: "What kivo tells other people who ask (CTCP requests), and whether it shows them you are typing.",
    rows: [
      { key: "replyVersion", label: "Share which app you use" },
      { key: "replyTime", label: "Share your local time" },
      { key: "replyPing", label: "Answer ping requests" },
      { key: "replySource", label: "Share where to get kivo" },
      { key: "sendTyping", label: "Show others when you are typing" },
    ],
  },
  {
    heading: "Window",
    note: "",
    rows: [{ key: "keepRunning", label: "Keep running in the tray when the window is closed" }],
  },
  {
    heading: "Notifications",
    note: "Never for the conversation you are looking at. The system may ask for permission the first time.",
    rows: [
      { key: "notifyDirect", label: "Direct messages" },
      { key: "notifyMentions", label: "Mentions" },
      { key: "notifyChannel", label: "Other channel messages" },
      { key: "notifyContent", label: "Show the message text" },
      { key: "notifySound", label: "Play a sound" },
    ],
  },
];
