// The scope rules of the mention and channel-monitor settings, as stored and as edited: the stored
// documents hold lists; the forms hold the texts a person types.

export interface Criterion {
  users: string[];
  channels: string[];
  server: string;
}

export interface Inclusivities {
  channels: string[];
  servers: string[];
  criteria: Criterion[];
}

export interface ScopeRule {
  users: string;
  channels: string;
  server: string;
}

export interface ScopeForm {
  channels: string;
  servers: string;
  rules: ScopeRule[];
}

export interface MentionRules {
  nickname: { include: Inclusivities; exclude: Inclusivities; caseInsensitive: boolean };
  matches: { words: string[]; caseInsensitive: boolean; include: Inclusivities; exclude: Inclusivities }[];
}

export interface MonitorRules {
  include: Inclusivities;
  exclude: Inclusivities;
}

// Splits at every run of white space or commas; empty pieces are dropped.
export function wordList(text: string): string[] {
  return text.split(/[\s,]+/u).filter((piece) => piece !== "");
}

// Splits at commas and trims each piece; empty pieces are dropped.
export function commaList(text: string): string[] {
  return text
    .split(",")
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "");
}

// ["*"] when any element is exactly one of the tokens, else the list itself.
export function wildcardList(list: string[], tokens: readonly string[]): string[] {
  return list.some((item) => tokens.includes(item)) ? ["*"] : list;
}

export function emptyScopeForm(): ScopeForm {
  return { channels: "", servers: "", rules: [] };
}

export function emptyInclusivities(): Inclusivities {
  return { channels: [], servers: [], criteria: [] };
}

export function scopeForm(record: Inclusivities): ScopeForm {
  return {
    channels: record.channels.join(" "),
    servers: record.servers.join(", "),
    rules: record.criteria.map((criterion) => ({
      users: criterion.users.join(" "),
      channels: criterion.channels.join(" "),
      server: criterion.server,
    })),
  };
}

export function scopeRecord(form: ScopeForm): Inclusivities {
  return {
    channels: wildcardList(wordList(form.channels), ["*", "all"]),
    servers: wildcardList(commaList(form.servers), ["*"]),
    criteria: form.rules
      .map((rule) => ({ users: wordList(rule.users), channels: wordList(rule.channels), server: rule.server.trim() }))
      .filter((rule) => rule.users.length > 0 || rule.channels.length > 0 || rule.server !== ""),
  };
}
