// @vitest-environment node
import { describe, expect, it } from "vitest";
import { whoisLines } from "@/lib/text/whois";

const at = (seconds: number) => `t${seconds}`;

describe("whoisLines", () => {
  it.each([
    [311, ["bob", "u", "host.example", "*", "Bob Example"], [["User", "u@host.example"], ["Real name", "Bob Example"]]],
    [311, ["bob"], [["User", "@"], ["Real name", "bob"]]],
    [312, ["bob", "irc.example.org", "Example server"], [["Server", "irc.example.org \u2014 Example server"]]],
    [317, ["bob", "3661", "1700000000", "seconds idle, signon time"], [["Idle", "1h 1m 1s"], ["Signed on", "t1700000000"]]],
    [317, ["bob", "59", "0", "seconds idle"], [["Idle", "59s"]]],
    [317, ["bob", "idle?", "x"], [["Idle", "0s"]]],
    [319, ["bob", "@#kivo", "+#other"], [["Channels", "@#kivo +#other"]]],
    [330, ["bob", "bobacct", "is logged in as"], [["Account", "bobacct"]]],
    [301, ["bob", "Gone fishing"], [["Away", "Gone fishing"]]],
    [318, ["bob", "End of /WHOIS list."], []],
    [401, ["nobody", "No such nick/channel"], [["", "No such nick/channel"]]],
    [671, ["bob", "is using a secure connection"], [["", "is using a secure connection"]]],
  ] as const)("reply %i %j", (code, params, lines) => {
    expect(whoisLines(code, params, at)).toEqual(lines.map(([label, text]) => ({ label, text })));
  });

  it("shows the sign-on time in local form by default", () => {
    const [, signedOn] = whoisLines(317, ["bob", "1", "1700000000"]);
    expect(signedOn).toEqual({ label: "Signed on", text: new Date(1700000000 * 1000).toLocaleString() });
  });
});
