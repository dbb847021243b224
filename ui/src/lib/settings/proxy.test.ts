import { describe, expect, it } from "vitest";
import { proxyHasPassword, proxyPortError, proxyPortText, websocketUrl } from "@/lib/settings/proxy";
import { joinName, networkPort, networkPortError, networkPortText } from "@/lib/settings/ports";

describe("proxy rules", () => {
  it.each([
    [null, false],
    [{ kind: "socks5", host: "p", port: 1080, username: "ann" }, true],
    [{ kind: "http", host: "p", port: 8080, username: "ann" }, true],
    [{ kind: "socks5", host: "p", port: 1080, username: "" }, false],
    [{ kind: "tor", host: "p", port: 9050, username: "ann" }, false],
    [{ kind: "none", host: "", port: 0, username: "ann" }, false],
  ] as const)("%j can own a saved password: %s", (proxy, owns) => {
    expect(proxyHasPassword(proxy)).toBe(owns);
  });

  it.each([
    ["", ""],
    ["  ", ""],
    [" 1080 ", ""],
    ["1", ""],
    ["65535", ""],
    ["0", proxyPortText],
    ["65536", proxyPortText],
    ["12ab", proxyPortText],
    ["1.5", proxyPortText],
    ["-1", proxyPortText],
  ])("proxy port %j", (typed, error) => {
    expect(proxyPortError(typed)).toBe(error);
  });

  it.each([
    [true, "::1", 443, "/irc", "wss://[::1]:443/irc"],
    [false, " irc.example ", 80, "", "ws://irc.example:80/"],
    [true, "", 443, " /x ", "wss://host:443/x"],
    [true, "h", 443, "irc", "wss://h:443irc"],
  ])("preview of tls %s host %j port %s path %j", (tls, host, port, path, url) => {
    expect(websocketUrl(tls, host, port, path)).toBe(url);
  });
});

describe("dialog rules", () => {
  it.each([
    ["", null, ""],
    ["  ", null, ""],
    ["0", 0, networkPortText],
    ["70000", 70000, networkPortText],
    ["12ab", 0, networkPortText],
    [" 6697 ", 6697, ""],
  ])("network port %j stores %s", (typed, port, error) => {
    expect(networkPort(typed)).toBe(port);
    expect(networkPortError(networkPort(typed))).toBe(error);
  });

  it.each([
    ["  dev  ", "#dev"],
    ["&local", "&local"],
    ["#chan", "#chan"],
    ["   ", ""],
  ])("join name %j is %j", (typed, name) => {
    expect(joinName(typed)).toBe(name);
  });
});
