#include <gtest/gtest.h>
// X11 after gtest: Xlib's macros clash with gtest's names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "ipc/command_error.h"
#include "shell/global_shortcuts.h"

using pelto::Accelerator;
using pelto::parse_accelerator;

TEST(Accelerators, ReadTheTextsThePageStores) {
  struct Case {
    const char* text;
    unsigned mods;
    unsigned long key;
  } cases[] = {
      {"CommandOrControl+Shift+Space", ControlMask | ShiftMask, XK_space},
      {"CmdOrCtrl+K", ControlMask, XK_k},
      {"Ctrl+Alt+F5", ControlMask | Mod1Mask, XK_F5},
      {"Alt+1", Mod1Mask, XK_1},
      {"Super+Enter", Mod4Mask, XK_Return},
      {"Ctrl+Shift+KeyA", ControlMask | ShiftMask, XK_a},
      {"Shift+Alt+A", ShiftMask | Mod1Mask, XK_a},
      {"Control+Digit7", ControlMask, XK_7},
      {"Ctrl+Plus", ControlMask, XK_plus},
      {"F12", 0, XK_F12},
      {"F1", 0, XK_F1},
      {"F24", 0, XK_F24},
      {"Shift+F3", ShiftMask, XK_F3},
      {"Shift+F24", ShiftMask, XK_F24},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_accelerator(c.text), (Accelerator{c.mods, c.key})) << c.text;
}

TEST(Accelerators, UnreadableTextsAreRejected) {
  // Keys without a modifier, except the function keys, would be taken from every program; Shift alone
  // only changes what a key types (capital A, "!", a selection), so it counts as no modifier.
  for (const char* text : {"", "Hyper+K", "Ctrl+NoSuchKey", "F25", "A", "Tab", "Space", "Enter", "1", "Plus",
                           "Shift+A", "Shift+KeyA", "Shift+1", "Shift+Digit1", "Shift+Space", "Shift+Plus",
                           "Shift+Slash", "Shift+Tab", "Shift+Enter", "Shift+Left", "Shift+Home", "Shift+Insert",
                           "Shift+Delete", "Shift+F25", "Shift+Shift+A"}) {
    try {
      parse_accelerator(text);
      ADD_FAILURE() << text << " was read";
    } catch (const pelto::CommandError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("잘못된 단축키: ") + text);
    }
  }
}

#include <gio/gdesktopappinfo.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "shell/facilities.h"

namespace fs = std::filesystem;

// A temporary config folder (XDG_CONFIG_HOME) for the start-at-login entry.
struct AutostartHome : ::testing::Test {
  fs::path root;
  std::optional<std::string> saved_config, saved_bus;
  static std::optional<std::string> get(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  static void put(const char* name, const std::optional<std::string>& v) {
    if (v) setenv(name, v->c_str(), 1);
    else unsetenv(name);
  }
  void SetUp() override {
    char tmpl[] = "/tmp/pelto-autostart-XXXXXX";
    root = mkdtemp(tmpl);
    saved_config = get("XDG_CONFIG_HOME");
    saved_bus = get("DBUS_SESSION_BUS_ADDRESS");
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    // Launching announces itself on the session bus; there is none here.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
  }
  void TearDown() override {
    put("XDG_CONFIG_HOME", saved_config);
    put("DBUS_SESSION_BUS_ADDRESS", saved_bus);
    fs::remove_all(root);
  }
  fs::path autostart_dir() const { return root / "config" / "autostart"; }
};

// What the program receives when the desktop starts the written entry: each
// row's program is a script that writes its own path and argument count.
TEST_F(AutostartHome, TheWrittenEntryStartsTheProgramAtItsPathWithNoArguments) {
  const std::vector<std::string> folders = {
      "plain",     "with space", "quote\"d",   "single'quote", "back\\slash", "dollar$HOME",
      "back`tick`", "100%",      "field%u%k",  "김 대표",      "all \"$`\\%' 김#;&|<>*?()~",
  };
  const fs::path report = root / "argv.txt";
  for (const auto& folder : folders) {
    SCOPED_TRACE(folder);
    const fs::path program = root / folder / "pelto";
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n%s\\n' \"$0\" \"$#\" > '" << report.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);
    fs::remove(report);

    pelto::autostart::enable(program);
    const fs::path entry = pelto::autostart::entry_path();
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << "GLib refused the entry";
    GPid pid = 0;
    GError* error = nullptr;
    const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
        info, nullptr, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
        [](GDesktopAppInfo*, GPid child, gpointer data) { *static_cast<GPid*>(data) = child; }, &pid, &error);
    g_object_unref(info);
    ASSERT_TRUE(launched) << (error ? error->message : "");
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::ifstream in(report);
    std::string argv0, count;
    std::getline(in, argv0);
    std::getline(in, count);
    EXPECT_EQ(argv0, program.string());
    EXPECT_EQ(count, "0");
    EXPECT_FALSE(fs::exists(fs::path(entry) += ".tmp"));
  }
  EXPECT_THROW(pelto::autostart::enable("/tmp/new\nline/pelto"), pelto::CommandError);
}

TEST_F(AutostartHome, AFailureLeavesNoTemporaryFileAndSaysSoInKorean) {
  // The entry's name is taken by a folder: the last step, the rename, fails.
  const fs::path entry = pelto::autostart::entry_path();
  fs::create_directories(entry / "inside");
  try {
    pelto::autostart::enable("/opt/pelto/pelto");
    FAIL() << "enabled";
  } catch (const pelto::CommandError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("시작 프로그램 등록 실패: ", 0), 0u) << e.what();
  }
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(autostart_dir()), {}), std::vector<fs::path>{entry});
  EXPECT_FALSE(pelto::autostart::is_enabled());
}
