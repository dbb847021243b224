// A text with its http and https links as anchors. Links open in the system browser, never in the
// page; a link that fails to open stays as it is. Rendered without a component instance of its
// own, as a log row holds one for each of its runs.

import { h, type FunctionalComponent, type VNodeArrayChildren } from "vue";
import { openExternal } from "@/bridge/desktop";
import { splitLinks } from "@/lib/text/links";

function open(href: string) {
  openExternal(href).catch(() => {});
}

function onClick(event: MouseEvent) {
  event.preventDefault();
  open((event.currentTarget as HTMLAnchorElement).getAttribute("href")!);
}

function onAuxclick(event: MouseEvent) {
  event.preventDefault();
  if (event.button === 1) open((event.currentTarget as HTMLAnchorElement).getAttribute("href")!);
}

export function linkNodes(text: string): VNodeArrayChildren {
  return splitLinks(text).map((piece) =>
    piece.href === undefined
      ? piece.text
      : h(
          "a",
          { href: piece.href, class: "cursor-pointer text-primary underline", rel: "noopener noreferrer", onClick, onAuxclick },
          piece.text,
        ),
  );
}

const LinkText: FunctionalComponent<{ text: string }> = (props) => linkNodes(props.text);
LinkText.props = ["text"];

export default LinkText;
