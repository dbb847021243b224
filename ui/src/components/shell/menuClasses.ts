// The look of the dropdown menus. A menu's panel is drawn in a portal at the end of the page, out
// of reach of a component's scoped styles, so panel and items carry their look as classes.

export const menuPanel = "z-50 min-w-44 rounded-md border bg-popover p-1 text-sm text-popover-foreground shadow-md";
export const menuItem =
  "flex cursor-default items-center rounded px-2 py-1 outline-none data-highlighted:bg-accent data-highlighted:text-accent-foreground";
export const menuShortcut = "ml-auto pl-4 text-xs text-muted-foreground";
export const menuSeparator = "my-1 h-px bg-border";
