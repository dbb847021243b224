// What marks the open conversation and the open view in the sidebar, the menus' panels and a
// long topic cut to one line, as drawn in the light and the dark theme alike: the open row is
// framed, a menu is a panel of its own over what lies under it, and the topic's "…" ends what
// its line shows.

#include "../harness/scenario_test.hpp"

namespace kivo_scenarios {
namespace {

using irc_text::bold;
using irc_text::colour;

// Facts of the drawn page, read in one go. A colour counts as seen when it is not transparent.
constexpr std::string_view facts = R"js(
const seen = (c) => c !== 'transparent' && !/^rgba\(.*,\s*0\)$/.test(c);
const style = (e) => (e ? getComputedStyle(e) : null);
const open = document.querySelector('[data-sidebar] [aria-current=page]');
const closed = document.querySelector('[data-buffer-row]:not([aria-current])');
const topic = document.querySelector('[data-topic]');
const lines = new Set();
if (topic) {
  const range = document.createRange();
  range.selectNodeContents(topic);
  for (const r of range.getClientRects()) if (r.width > 0) lines.add(Math.round(r.top));
}
const menu = document.querySelector('[role=menu]');
return {
  openFramed: !!open && seen(style(open).borderTopColor) && style(open).borderTopWidth === '1px',
  openFrame: open ? style(open).borderTopColor : 'no open row',
  closedFrame: closed ? style(closed).borderTopColor : 'no closed row',
  topicLines: lines.size,
  topicCut: !!topic && topic.scrollWidth > topic.clientWidth && style(topic).textOverflow === 'ellipsis' && style(topic).overflowX === 'hidden',
  topicStyle: topic ? [style(topic).whiteSpace, style(topic).textOverflow, style(topic).overflowX, topic.scrollWidth, topic.clientWidth].join(' ') : 'no topic',
  menu: menu ? [seen(style(menu).backgroundColor), style(menu).borderTopWidth, style(menu).fontSize].join(' ') : 'no menu',
};
)js";

class Marks : public PageScenario {
 protected:
  // Switches the theme with the title bar's button, as a person does.
  void use_theme(bool dark) {
    if (page().run("return document.documentElement.classList.contains('dark');").as_bool() == dark) return;
    page().click(button(dark ? "Dark theme" : "Light theme"));
    page().wait_for(button(dark ? "Light theme" : "Dark theme"));
  }
  json::object read() { return page().run(facts).as_object(); }
  // The open menu's panel: opaque, framed, in the page's small text; then closed with Escape.
  void expect_panel(const std::string& opener, const std::string& picture) {
    page().click(button(opener));
    page().wait_for(role("menu"));
    EXPECT_EQ(std::string(read().at("menu").as_string()), "true 1px 14px") << opener;
    page().screenshot(picture);
    page().press("Escape");
    page().wait_gone(role("menu"));
  }
};

TEST_F(Marks, TheOpenRowsTheMenusAndACutTopicAreDrawnInBothThemes) {
  const std::string n = fresh_suffix();
  const std::string server = "Marks " + n;
  const std::string channel = "#marks" + n;
  ChatClient alice(irc().port(), "amark" + n);
  alice.join(channel);
  // A topic of several styled pieces, far longer than its line.
  std::string topic = "Welcome to the harbour: " + bold("read the rules") + " at https://example.org/rules, " +
                      colour(4, "be kind") + " to the sailors";
  for (int i = 0; i < 12; ++i) topic += " and the gulls " + std::to_string(i);
  alice.send("TOPIC " + channel + " :" + topic);
  alice.sync();
  connect_and_follow({server, irc().port(), "looker" + n, {channel, "#other" + n}});
  page().open_conversation(channel);
  page().wait_for(text_containing("Welcome to the harbour"));
  page().wait_for(button("Expand topic"));

  const bool was_dark = page().run("return document.documentElement.classList.contains('dark');").as_bool();
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark theme" : "light theme");
    const std::string theme = dark ? "dark" : "light";
    use_theme(dark);
    page().wait_for(css("[data-buffer-row][aria-current=page]"));
    json::object seen = read();
    EXPECT_TRUE(seen.at("openFramed").as_bool()) << "the open row's frame: " << seen.at("openFrame");
    EXPECT_EQ(seen.at("closedFrame"), json::value("rgba(0, 0, 0, 0)"));
    // Collapsed, the topic is one line that overflows, cut with "…" at its end.
    EXPECT_EQ(seen.at("topicLines"), json::value(1)) << seen.at("topicStyle");
    EXPECT_TRUE(seen.at("topicCut").as_bool()) << seen.at("topicStyle");
    page().screenshot("marks-" + theme + "-channel");

    expect_panel("Menu", "marks-" + theme + "-application-menu");
    expect_panel(server + " menu", "marks-" + theme + "-server-menu");

    // An open view is framed the same way.
    page().click(button("Menu"));
    page().click(role("menuitem", "Mentions"));
    Locator view = css("[data-sidebar] button[aria-current=page]");
    view.text = "Mentions";
    page().wait_for(view);
    seen = read();
    EXPECT_TRUE(seen.at("openFramed").as_bool()) << "the open view's frame: " << seen.at("openFrame");
    page().screenshot("marks-" + theme + "-view");
    page().click(button("Close Mentions"));
    page().wait_gone(view);
    page().open_conversation(channel);
  }
  use_theme(was_dark);

  // Expanded, the whole topic shows over several lines; collapsed again, one.
  page().click(button("Expand topic"));
  page().wait_until("the topic to show over several lines",
                    "(() => { const r = document.createRange(); r.selectNodeContents(document.querySelector('[data-topic]'));"
                    " return new Set([...r.getClientRects()].map((x) => Math.round(x.top))).size > 1; })()");
  page().click(button("Collapse topic"));
  EXPECT_EQ(read().at("topicLines"), json::value(1));
}

}  // namespace
}  // namespace kivo_scenarios
