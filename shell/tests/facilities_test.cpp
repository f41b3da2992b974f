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
      {"Shift+KeyA", ShiftMask, XK_a},
      {"Control+Digit7", ControlMask, XK_7},
      {"Ctrl+Plus", ControlMask, XK_plus},
      {"F12", 0, XK_F12},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_accelerator(c.text), (Accelerator{c.mods, c.key})) << c.text;
}

TEST(Accelerators, UnreadableTextsAreRejected) {
  for (const char* text : {"", "Hyper+K", "Ctrl+NoSuchKey", "F25"})
    EXPECT_THROW(parse_accelerator(text), pelto::CommandError) << text;
}

#include "shell/facilities.h"

TEST(Autostart, ExecKeyQuotesThePathAsOneArgument) {
  struct Case {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/opt/pelto/bin/pelto", R"("/opt/pelto/bin/pelto")"},
      {"/home/김 대표/PELTO app/pelto", R"("/home/김 대표/PELTO app/pelto")"},
      {"/tmp/a\"b`c$d/pelto", R"("/tmp/a\"b\`c\$d/pelto")"},
      {"/tmp/back\\slash/pelto", R"("/tmp/back\\\\slash/pelto")"},
      {"/tmp/100%/pelto", R"("/tmp/100%%/pelto")"},
  };
  for (const auto& c : cases) EXPECT_EQ(pelto::autostart::exec_quote(c.path), c.exec) << c.path;
  EXPECT_THROW(pelto::autostart::exec_quote("/tmp/new\nline"), pelto::CommandError);
}
