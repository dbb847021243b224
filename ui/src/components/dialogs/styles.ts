// Class lists shared by the dialogs and forms.

export const button =
  "inline-flex h-8 items-center justify-center gap-1 rounded-md px-3 text-sm font-medium disabled:pointer-events-none disabled:opacity-50";
export const primaryButton = `${button} bg-primary text-primary-foreground hover:bg-primary/90`;
export const outlineButton = `${button} border bg-background hover:bg-accent`;
export const destructiveButton = `${button} bg-destructive text-white hover:bg-destructive/90`;
export const smallDestructiveButton =
  "inline-flex h-7 items-center rounded-md px-2 text-xs font-medium text-destructive hover:bg-destructive/10 disabled:pointer-events-none disabled:opacity-50";
export const field =
  "h-8 w-full min-w-0 rounded-md border bg-background px-2 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50";
export const textArea =
  "w-full min-w-0 rounded-md border bg-background px-2 py-1 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50";
export const footer = "flex justify-end gap-2";
