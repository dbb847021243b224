// Keys pressed while an input method composes text belong to the input method: Enter there
// confirms the composed text and must not submit it. WebKit reports such presses with key code
// 229, and may already have ended the composition when the Enter that confirmed it arrives.

export function composing(event: KeyboardEvent): boolean {
  return event.isComposing || event.keyCode === 229;
}

// True for an Enter press of the field's own (its default then prevented); false for any other
// key and for the Enter that confirms a composition.
export function takeEnter(event: KeyboardEvent): boolean {
  if (event.key !== "Enter" || composing(event)) return false;
  event.preventDefault();
  return true;
}
