/*
 * Runs the tray, popup and main window logic against a fake host that keeps a set of open labels
 * and logs operations as text. A test sets up the host's windows, monitor, tray and failures,
 * calls the function under test, and compares the log with an expected list, so the order of
 * operations is checked as well as their presence. The placement and popup config tests need no
 * host and check returned values directly.
 */
#include "shell/window_logic.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ipc/command_error.h"

using nlohmann::json;
using namespace pelto;

namespace {

// Records every window operation as one line; operations named in `failing`
// throw with the text "<op> failed".
class FakeHost : public WindowHost {
 public:
  // Labels of the open windows; create adds to it and close removes. The transparent comparator
  // allows lookups by string_view without building a string.
  std::set<std::string, std::less<>> windows;
  // Holds the first word of the logged line, not the method name: "move" for set_position and
  // "emit" for emit_all. current_monitor goes by its own name.
  std::set<std::string, std::less<>> failing;
  // An empty value means that no monitor could be determined.
  std::optional<MonitorGeometry> monitor = MonitorGeometry{0, 0, 1920, 1080, 1.0};
  std::vector<std::string> ops;
  // Keeps the whole config, since the log line shows just the label.
  std::vector<config::WindowConfig> created;

  // Not logged, so tests do not depend on how often the code looks a window up.
  bool exists(std::string_view label) override { return windows.count(label) > 0; }
  void create(const config::WindowConfig& config) override {
    // Logged first because op may throw: a failed create then leaves neither a config nor an open
    // label behind.
    op("create " + config.label);
    created.push_back(config);
    windows.insert(config.label);
  }
  void show(std::string_view label) override { op("show " + std::string(label)); }
  void unminimize(std::string_view label) override { op("unminimize " + std::string(label)); }
  void focus(std::string_view label) override { op("focus " + std::string(label)); }
  void hide(std::string_view label) override { op("hide " + std::string(label)); }
  void minimize(std::string_view label) override { op("minimize " + std::string(label)); }
  void close(std::string_view label) override {
    op("close " + std::string(label));
    // The label must be open, as erase needs a valid iterator. A close that is set to fail throws
    // above and leaves the window in the set.
    windows.erase(windows.find(label));
  }
  std::optional<MonitorGeometry> current_monitor(std::string_view label) override {
    // Queries are not logged, so a failed one shows up as a missing move line.
    fail_if("current_monitor");
    return monitor;
  }
  void set_position(std::string_view label, Point p) override {
    op("move " + std::string(label) + " " + num(p.x) + "," + num(p.y));
  }
  void emit_all(std::string_view event, const json& payload) override {
    // dump gives JSON text, so a string payload appears in quotes and an empty one as null.
    op("emit " + std::string(event) + " " + payload.dump());
  }
  void quit() override { op("quit"); }
  bool tray_embedded() override { return tray; }
  bool tray = true;

 private:
  static std::string num(double v) {
    char buf[32];
    // %g drops trailing zeros, so 1540.0 is logged as 1540 and the expected lines can use whole
    // numbers.
    snprintf(buf, sizeof buf, "%g", v);
    return buf;
  }
  void fail_if(const std::string& name) {
    if (failing.count(name)) throw std::runtime_error(name + " failed");
  }
  void op(const std::string& line) {
    // The operation counts as attempted even when it fails.
    ops.push_back(line);
    // The operation is the text before the first space. "quit" has no space, so find returns npos
    // and substr keeps the whole line.
    fail_if(line.substr(0, line.find(' ')));
  }
};

using Ops = std::vector<std::string>;
// The steps that bring main back, in the order the code must take them.
const Ops kShowMain = {"show main", "unminimize main", "focus main"};

// Takes the first list by value, so kShowMain is not changed by the insert.
Ops concat(Ops a, const Ops& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(TrayMenu, HasTheSixEntriesInOrder) {
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& e : tray_menu_entries()) got.emplace_back(e.id, e.label);
  std::vector<std::pair<std::string, std::string>> want = {
      {"open", "PELTO 열기"}, {"report", "오늘 보기"}, {"pause", "일시정지 / 재개"},
      {"", ""},               {"settings", "설정"},    {"quit", "종료"}};
  EXPECT_EQ(got, want);
}

// What each tray event and menu choice does to the windows and the pages.
TEST(Tray, EventsAndMenuItemsCauseTheirWindowOperations) {
  using K = TrayIconEvent::Kind;
  using B = MouseButton;
  using S = ButtonState;
  struct Case {
    const char* name;
    bool main_exists;
    // When set, the case goes through on_tray_icon and item is ignored.
    std::optional<TrayIconEvent> icon;  // else the menu item below
    std::string item;
    Ops want;
  };
  // A click reports a press and a release, and acting on the release alone keeps one click from
  // showing main twice. Without main, report and pause must not emit either, while quit works
  // regardless. Near misses such as "Report" and "open " show that ids are compared exactly,
  // without trimming or folding case.
  const std::vector<Case> cases = {
      {"left release shows main without an event", true, TrayIconEvent{K::Click, B::Left, S::Released}, "",
       kShowMain},
      {"left press does nothing", true, TrayIconEvent{K::Click, B::Left, S::Pressed}, "", {}},
      {"right release does nothing", true, TrayIconEvent{K::Click, B::Right, S::Released}, "", {}},
      {"right press does nothing", true, TrayIconEvent{K::Click, B::Right, S::Pressed}, "", {}},
      {"middle release does nothing", true, TrayIconEvent{K::Click, B::Middle, S::Released}, "", {}},
      {"double click does nothing", true, TrayIconEvent{K::DoubleClick, B::Left, S::Released}, "", {}},
      {"pointer enter does nothing", true, TrayIconEvent{K::Enter}, "", {}},
      {"pointer move does nothing", true, TrayIconEvent{K::Move}, "", {}},
      {"pointer leave does nothing", true, TrayIconEvent{K::Leave}, "", {}},
      {"left release without main", false, TrayIconEvent{K::Click, B::Left, S::Released}, "", {}},
      {"open shows main without an event", true, std::nullopt, "open", kShowMain},
      {"report shows main, then navigates", true, std::nullopt, "report",
       concat(kShowMain, {"emit tray-nav \"report\""})},
      {"settings shows main, then navigates", true, std::nullopt, "settings",
       concat(kShowMain, {"emit tray-nav \"settings\""})},
      {"pause only tells the page", true, std::nullopt, "pause", {"emit tray-pause null"}},
      {"pause without main", false, std::nullopt, "pause", {}},
      {"report without main", false, std::nullopt, "report", {}},
      {"open without main", false, std::nullopt, "open", {}},
      {"quit", true, std::nullopt, "quit", {"quit"}},
      {"quit without main", false, std::nullopt, "quit", {"quit"}},
      {"ids are case-sensitive", true, std::nullopt, "Report", {}},
      {"ids match whole", true, std::nullopt, "open ", {}},
      {"unknown id", true, std::nullopt, "exit", {}},
      {"empty id", true, std::nullopt, "", {}},
  };
  for (const Case& c : cases) {
    FakeHost host;
    if (c.main_exists) host.windows.insert("main");
    if (c.icon)
      on_tray_icon(host, *c.icon);
    else
      on_tray_menu(host, c.item);
    EXPECT_EQ(host.ops, c.want) << c.name;
  }
}

TEST(Tray, ShowMainTriesEveryStepWhenOthersFail) {
  // One step fails in each round. Since the host logs before it throws, an unchanged full list
  // proves that the later steps were still tried.
  for (const char* failing : {"show", "unminimize", "focus", "emit"}) {
    FakeHost host;
    host.windows.insert("main");
    host.failing.insert(failing);
    EXPECT_NO_THROW(on_tray_menu(host, "report")) << failing;
    EXPECT_EQ(host.ops, concat(kShowMain, {"emit tray-nav \"report\""})) << failing;
  }
  FakeHost host;
  host.windows.insert("main");
  // Pause takes a path without the show steps, so its swallowed emit failure needs its own check.
  host.failing.insert("emit");
  EXPECT_NO_THROW(on_tray_menu(host, "pause"));
}

// A close request hides the window when a tray can bring it back and
// minimizes it otherwise; a failed operation still prevents the close.
TEST(MainWindow, CloseRequestHidesOrMinimizesInsteadOfClosing) {
  struct Case {
    bool tray;
    const char* failing;
    Ops want;
  };
  // An empty failing name matches no operation. The last two rows also show that a failed hide
  // does not fall back to minimize, nor the other way round.
  const std::vector<Case> cases = {
      {true, "", {"hide main"}},
      {false, "", {"minimize main"}},
      {true, "hide", {"hide main"}},
      {false, "minimize", {"minimize main"}},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.windows.insert("main");
    host.tray = c.tray;
    host.failing.insert(c.failing);
    EXPECT_TRUE(on_main_window_event(host, MainWindowEvent::CloseRequested)) << c.tray << c.failing;
    EXPECT_EQ(host.ops, c.want) << c.tray << c.failing;
  }

  FakeHost other;
  other.windows.insert("main");
  // Other events are reported as not handled and touch no window.
  EXPECT_FALSE(on_main_window_event(other, MainWindowEvent::Other));
  EXPECT_TRUE(other.ops.empty());
}

TEST(Placement, BottomRightFromTheMonitorSizeAndScale) {
  struct Case {
    MonitorGeometry monitor;
    Point nudge, voice;
  };
  // The monitor size is divided by the scale, then the popup size and a margin of 20 across and 60
  // down are taken off. For the nudge at scale 1.5: 1920 / 1.5 - 360 - 20 = 900 and 1080 / 1.5 -
  // 240 - 60 = 420. The last row is written as expressions because 1366 / 1.25 is 1092.8 and must
  // not be rounded.
  const std::vector<Case> cases = {
      {{0, 0, 1920, 1080, 1.0}, {1540, 780}, {1580, 628}},
      {{0, 0, 1920, 1080, 1.5}, {900, 420}, {940, 268}},
      {{0, 0, 3840, 2160, 2.0}, {1540, 780}, {1580, 628}},
      // A secondary monitor: its origin is not added.
      {{1920, 0, 1280, 1024, 1.0}, {900, 724}, {940, 572}},
      {{-1280, 200, 1280, 1024, 1.0}, {900, 724}, {940, 572}},
      // Fractions stay as they are.
      {{0, 0, 1366, 768, 1.25}, {1366 / 1.25 - 380, 768 / 1.25 - 300}, {1366 / 1.25 - 340, 768 / 1.25 - 452}},
  };
  for (const Case& c : cases) {
    // These are the popup sizes that the config test below expects, so a changed popup size needs
    // new numbers in both tests.
    EXPECT_EQ(bottom_right_position(c.monitor, 360, 240), c.nudge) << c.monitor.width << " " << c.monitor.scale;
    EXPECT_EQ(bottom_right_position(c.monitor, 320, 392), c.voice) << c.monitor.width << " " << c.monitor.scale;
  }
}

TEST(PopupWindows, ConfigsFollowTheirTable) {
  struct Case {
    config::WindowConfig config;
    const char* label;
    const char* page;
    int w, h;
    bool focus;
  };
  // Apart from label, page and size, the two differ in focus: voice takes it when it opens, and
  // nudge leaves it where it is.
  for (const Case& c : {Case{nudge_window_config(), "nudge", "index.html?view=nudge", 360, 240, false},
                        Case{voice_window_config(), "voice", "index.html?view=voice", 320, 392, true}}) {
    const config::WindowConfig& s = c.config;
    EXPECT_EQ(s.label, c.label);
    EXPECT_EQ(s.page, c.page);
    EXPECT_EQ(s.title, "PELTO");
    EXPECT_EQ(s.width, c.w);
    EXPECT_EQ(s.height, c.h);
    EXPECT_EQ(s.focus, c.focus) << c.label;
    EXPECT_FALSE(s.decorations);
    EXPECT_FALSE(s.resizable);
    EXPECT_TRUE(s.skip_taskbar);
    EXPECT_TRUE(s.transparent);
    EXPECT_TRUE(s.always_on_top);
    EXPECT_TRUE(s.visible);
    EXPECT_FALSE(s.shadow);
  }
}

TEST(WindowCommands, CreateAndPlaceOnlyWhenTheWindowIsMissing) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, as the commands are free functions whose only input is
    // the host.
    void (*command)(WindowHost&);
    std::vector<std::string> existing;
    std::optional<MonitorGeometry> monitor;
    Ops want;
  };
  const MonitorGeometry full_hd{0, 0, 1920, 1080, 1.0};
  const MonitorGeometry secondary{1920, 0, 1280, 1024, 1.0};
  // A create always comes before the move, which needs the window to exist. Without a monitor the
  // move is left out and the window stays where it opened. toggle_voice on an open window neither
  // closes nor recreates it but tells the pages to submit. Closing a missing window is a quiet
  // no-op.
  const std::vector<Case> cases = {
      {"show_nudge opens and places", &show_nudge, {"main"}, full_hd, {"create nudge", "move nudge 1540,780"}},
      {"show_nudge on a secondary monitor", &show_nudge, {"main"}, secondary, {"create nudge", "move nudge 900,724"}},
      {"show_nudge while open does nothing", &show_nudge, {"main", "nudge"}, full_hd, {}},
      {"show_nudge without a monitor stays put", &show_nudge, {}, std::nullopt, {"create nudge"}},
      {"toggle_voice opens and places", &toggle_voice, {"main"}, full_hd, {"create voice", "move voice 1580,628"}},
      {"toggle_voice while open submits", &toggle_voice, {"main", "voice"}, full_hd, {"emit voice-submit null"}},
      {"close_nudge closes", &close_nudge, {"main", "nudge"}, full_hd, {"close nudge"}},
      {"close_nudge without the window", &close_nudge, {"main"}, full_hd, {}},
      {"close_voice closes", &close_voice, {"voice", "nudge"}, full_hd, {"close voice"}},
      {"close_voice without the window", &close_voice, {"nudge"}, full_hd, {}},
  };
  for (const Case& c : cases) {
    FakeHost host;
    // Goes into the set directly instead of through create, so the log starts empty.
    host.windows.insert(c.existing.begin(), c.existing.end());
    host.monitor = c.monitor;
    EXPECT_NO_THROW(c.command(host)) << c.name;
    EXPECT_EQ(host.ops, c.want) << c.name;
  }
}

// One host is kept for the whole sequence, so each call sees the windows left by the ones before.
// The second show_nudge logs nothing, and the second toggle_voice submits.
TEST(WindowCommands, OneWindowPerLabel) {
  FakeHost host;
  show_nudge(host);
  show_nudge(host);
  toggle_voice(host);
  toggle_voice(host);
  EXPECT_EQ(host.ops, (Ops{"create nudge", "move nudge 1540,780", "create voice", "move voice 1580,628",
                           "emit voice-submit null"}));
  close_nudge(host);
  show_nudge(host);
  // Nudge, voice, then nudge again: closing removes the label, so the next show builds a new
  // window instead of counting the old one as open.
  EXPECT_EQ(host.created.size(), 3u);
  EXPECT_EQ(host.created.back().label, "nudge");
}

TEST(WindowCommands, FailuresRejectOnlyForBuildAndClose) {
  struct Case {
    const char* name;
    void (*command)(WindowHost&);
    std::vector<std::string> existing;
    const char* failing;
    const char* error;  // nullptr: resolves
    Ops want;
  };
  // A failed create stops the command before any move. Once the window exists, a failed monitor
  // query, move or emit is swallowed, because the popup is usable without it. A failed close is
  // reported to the caller.
  const std::vector<Case> cases = {
      {"nudge build fails", &show_nudge, {}, "create", "create failed", {"create nudge"}},
      {"voice build fails", &toggle_voice, {}, "create", "create failed", {"create voice"}},
      {"monitor query fails", &show_nudge, {}, "current_monitor", nullptr, {"create nudge"}},
      {"move fails", &toggle_voice, {}, "move", nullptr, {"create voice", "move voice 1580,628"}},
      {"submit fails", &toggle_voice, {"voice"}, "emit", nullptr, {"emit voice-submit null"}},
      {"nudge close fails", &close_nudge, {"nudge"}, "close", "close failed", {"close nudge"}},
      {"voice close fails", &close_voice, {"voice"}, "close", "close failed", {"close voice"}},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.windows.insert(c.existing.begin(), c.existing.end());
    host.failing.insert(c.failing);
    if (c.error) {
      // Written as try and catch because the text is checked along with the type: CommandError
      // must carry the message of the host's own exception. Any other exception type would escape
      // and fail the test.
      try {
        c.command(host);
        ADD_FAILURE() << c.name << ": no rejection";
      } catch (const CommandError& e) {
        EXPECT_STREQ(e.what(), c.error) << c.name;
      }
    } else {
      EXPECT_NO_THROW(c.command(host)) << c.name;
    }
    // Checked on both paths, so a rejected command must also have stopped at the expected step.
    EXPECT_EQ(host.ops, c.want) << c.name;
  }
}

}  // namespace
