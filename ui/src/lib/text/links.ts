// http and https links in a text: the pieces of plain text and links, in order; their texts joined
// give back the text.

export interface LinkPiece {
  text: string;
  href?: string; // equal to text, present on a link
}

// A scheme in lower case, then characters that are neither white space nor < > " '.
const candidate = /https?:\/\/[^\s\u0085<>"']+/g;
const bareScheme = /^https?:\/\/$/;
const trailingPunctuation = /[.,:;!?]+$/;

function count(text: string, char: string): number {
  let n = 0;
  for (const c of text) if (c === char) n++;
  return n;
}

// Drops punctuation that ends a sentence rather than the link, and a closing parenthesis that
// the link does not open.
function trimLink(link: string): string {
  let out = link.replace(trailingPunctuation, "");
  while (out.endsWith(")") && count(out, ")") > count(out, "(")) out = out.slice(0, -1).replace(trailingPunctuation, "");
  return out;
}

export function splitLinks(text: string): LinkPiece[] {
  const pieces: LinkPiece[] = [];
  let plainFrom = 0;
  for (const match of text.matchAll(candidate)) {
    const link = trimLink(match[0]);
    // Nothing left after the scheme ("http://..." at the end of a sentence) is no link.
    if (bareScheme.test(link)) continue;
    if (match.index > plainFrom) pieces.push({ text: text.slice(plainFrom, match.index) });
    pieces.push({ text: link, href: link });
    plainFrom = match.index + link.length;
  }
  if (plainFrom < text.length) pieces.push({ text: text.slice(plainFrom) });
  return pieces;
}
