import { describe, expect, it } from "vitest";
import { scopeForm, scopeRecord, type Inclusivities, type ScopeForm } from "@/lib/settings/scopes";

const form = (channels: string, servers = "", rules: ScopeForm["rules"] = []): ScopeForm => ({ channels, servers, rules });
const record = (channels: string[], servers: string[] = [], criteria: Inclusivities["criteria"] = []): Inclusivities => ({ channels, servers, criteria });

describe("scope forms", () => {
  it.each([
    ["#a, #b", "", record(["#a", "#b"])],
    ["#a #b", "", record(["#a", "#b"])],
    ["#a,#b", "", record(["#a", "#b"])],
    ["  #a ,, #b  ", "", record(["#a", "#b"])],
    ["#a all", "", record(["*"])],
    ["#a ALL", "", record(["#a", "ALL"])],
    ["", "Libera Chat, OFTC", record([], ["Libera Chat", "OFTC"])],
    ["", "all", record([], ["all"])],
    ["", " , *", record([], ["*"])],
  ])("channels %j and servers %j", (channels, servers, expected) => {
    expect(scopeRecord(form(channels, servers))).toEqual(expected);
  });

  it("keeps rule rows in order, trims the server and leaves out blank rows", () => {
    const rules = [
      { users: "bob, carol", channels: "#a", server: " Libera Chat " },
      { users: " ", channels: "", server: "  " },
      { users: "", channels: "", server: "OFTC" },
    ];
    expect(scopeRecord(form("", "", rules)).criteria).toEqual([
      { users: ["bob", "carol"], channels: ["#a"], server: "Libera Chat" },
      { users: [], channels: [], server: "OFTC" },
    ]);
  });

  it.each([
    record([]),
    record(["*"], ["*"]),
    record(["#a", "#b"], ["Libera Chat", "OFTC"]),
    record([], [], [{ users: ["bob"], channels: [], server: "" }, { users: [], channels: ["#x", "#y"], server: "My Net" }]),
  ])("a stored document survives the form unchanged (%#)", (stored) => {
    const shown = scopeForm(stored);
    expect(scopeRecord(shown)).toEqual(stored);
    expect(scopeForm(scopeRecord(shown))).toEqual(shown);
  });

  it("shows servers joined by a comma and channels by a space", () => {
    expect(scopeForm(record(["#a", "#b"], ["A B", "C"], [{ users: ["x", "y"], channels: ["#c"], server: "S" }]))).toEqual(
      form("#a #b", "A B, C", [{ users: "x y", channels: "#c", server: "S" }]),
    );
  });
});
