// The window on a desktop with a window manager: dragging the title bar moves the window, a
// double click on it maximises the window and another puts it back, and the title bar's buttons
// minimise it and fill the screen with it. The drag and the double clicks are made with the X
// server's own pointer, which the window manager follows; the buttons are clicked on the page.

#include "../harness/desktop_pointer.hpp"
#include "../harness/desktop_window.hpp"
#include "../harness/scenario_test.hpp"
#include "../settings/settings_steps.hpp"
#include "../harness/window_manager.hpp"

#include <unistd.h>

#include <ostream>

namespace kivo_scenarios {

void PrintTo(const DesktopPlace& place, std::ostream* out) {
  *out << place.width << "x" << place.height << " at " << place.x << "," << place.y;
}

namespace {

// A point of the title bar that moves the window (not a button, not the title's additions), in
// the window's pixels: the first such point right of `from` (a fraction of the bar's width).
std::pair<int, int> drag_point(PageDriver& page, double from) {
  const json::value point = page.run(R"(
    const bar = document.querySelector('[data-top-bar]').getBoundingClientRect();
    const y = bar.top + bar.height / 2;
    for (let x = bar.left + bar.width * arguments[0]; x < bar.right; x += 4) {
      const hit = document.elementFromPoint(x, y);
      if (hit && hit.hasAttribute('data-drag-region'))
        return [Math.round(x * devicePixelRatio), Math.round(y * devicePixelRatio)];
    }
    return null;
  )",
                                     {from});
  if (!point.is_array()) throw ScenarioFailure("the title bar has no free place to take hold of");
  return {static_cast<int>(point.at(0).to_number<double>()), static_cast<int>(point.at(1).to_number<double>())};
}

class Desktop {
 public:
  Desktop(PageDriver& page, pid_t program) : page_(page), program_(program) {}

  [[nodiscard]] DesktopPlace place() const { return desktop_window_place(program_); }
  [[nodiscard]] DesktopState state() const { return desktop_window_state(program_); }

  // Presses on the title bar, waits until the window follows the pointer (the page asks for the
  // move once the press has reached it), takes it `dx`, `dy` further and lets go; answers where
  // the window ended.
  DesktopPlace drag_title_bar(int dx, int dy) {
    const DesktopPlace from = place();
    const auto point = drag_point(page_, 0.5);
    const int x = point.first;
    const int y = point.second;
    pointer_.move_to(from.x + x, from.y + y);
    pointer_.press();
    // Each step is one pixel off the last, so that every one is a motion.
    int step = 0;
    const bool follows = eventually(
        [&] {
          pointer_.move_to(from.x + x + dx + (++step % 2), from.y + y + dy);
          const DesktopPlace now = place();
          return now.x != from.x || now.y != from.y;
        },
        10s);
    pointer_.move_to(from.x + x + dx, from.y + y + dy);
    const DesktopPlace wanted{from.x + dx, from.y + dy, from.width, from.height};
    const bool there = eventually([&] { return place() == wanted; }, 10s);
    pointer_.release();
    if (!follows) throw ScenarioFailure("the window did not follow the pointer from the title bar");
    if (!there) throw ScenarioFailure("the window did not come to rest under the pointer");
    if (!pointer_.wait_free()) throw ScenarioFailure("the window manager kept hold of the pointer after the drag");
    return place();
  }

  // Clicks twice quickly on the title bar, away from where a drag took hold of it: the engine
  // counts a press close to the last one, soon after it, as the next click of a series (the
  // drag's button was let go to the window manager, so it ended nothing there).
  void double_click_title_bar() {
    const DesktopPlace from = place();
    const auto [x, y] = drag_point(page_, 0.75);
    pointer_.move_to(from.x + x, from.y + y);
    for (int click = 0; click < 2; ++click) {
      pointer_.press();
      pointer_.release();
    }
  }

  // Puts the pointer back where it was, so that the scenarios after this one find it there.
  ~Desktop() { pointer_.move_to(start_.first, start_.second); }

 private:
  PageDriver& page_;
  pid_t program_;
  DesktopPointer pointer_;
  std::pair<int, int> start_ = pointer_.position();
};

TEST_F(PageScenario, TheTitleBarMovesAndMaximisesTheWindowAndItsButtonsMinimiseAndFillTheScreen) {
  // The toolkit looks for a window manager when the program starts and then at most every 15
  // seconds, so the window manager comes first and the window is the scenario's own.
  static int runs = 0;
  const DesktopPlace screen = desktop_screen();
  WindowManager manager;
  ScenarioWindow window("window-gestures-" + std::to_string(getpid()) + "-" + std::to_string(++runs));
  PageDriver& page = window.page();
  page.wait_for(css("[data-top-bar]"));
  const pid_t program = window.program_pid();
  Desktop desktop(page, program);
  ASSERT_TRUE(eventually([&] { return desktop.state().managed && desktop_window_shown(program); }))
      << "the window manager did not take the window";
  const DesktopPlace start = desktop.place();

  // Dragged by its title bar, the window goes where the pointer takes it, its size unchanged.
  const DesktopPlace moved = desktop.drag_title_bar(60, 45);
  EXPECT_EQ(moved, (DesktopPlace{start.x + 60, start.y + 45, start.width, start.height}));

  // A double click maximises it; another puts it back where it was. A person whose double click
  // did nothing (on a busy machine the engine can take its two presses as two single clicks)
  // double-clicks again.
  const auto maximised = [&] { return desktop.state().maximised && desktop.place() == screen; };
  for (int attempt = 0; attempt < 3 && !desktop.state().maximised; ++attempt) {
    desktop.double_click_title_bar();
    if (eventually(maximised, 10s)) break;
  }
  ASSERT_TRUE(eventually(maximised)) << "not maximised: the window is at " << testing::PrintToString(desktop.place());
  page.screenshot("window-maximised");
  for (int attempt = 0; attempt < 3 && desktop.state().maximised; ++attempt) {
    desktop.double_click_title_bar();
    if (eventually([&] { return !desktop.state().maximised; }, 10s)) break;
  }
  ASSERT_TRUE(eventually([&] { return !desktop.state().maximised && desktop.place() == moved; }))
      << "not put back: the window is at " << testing::PrintToString(desktop.place());

  // "Toggle fullscreen" fills the screen, and again gives the window its place back.
  page.click(button("Toggle fullscreen"));
  ASSERT_TRUE(eventually([&] { return desktop.state().fullscreen && desktop.place() == screen; }));
  page.click(button("Toggle fullscreen"));
  ASSERT_TRUE(eventually([&] { return !desktop.state().fullscreen && desktop.place() == moved; }));

  // "Minimize" takes the window off the screen; the task bar brings it back.
  page.click(button("Minimize"));
  ASSERT_TRUE(eventually([&] { return desktop.state().minimised && !desktop_window_shown(program); }));
  activate_desktop_window(program);
  ASSERT_TRUE(eventually([&] { return !desktop.state().minimised && desktop_window_shown(program); }));
  page.wait_for(css("[data-top-bar]"));
}

}  // namespace
}  // namespace kivo_scenarios
