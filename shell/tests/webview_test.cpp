/*
 * Checks three separate helpers: the throttle that spaces out reloads, the filter that strips
 * navigation from a WebKit context menu, and place_download, which puts a finished file into a
 * folder under a free name. The throttle gets its times from the table, so nothing sleeps. The
 * download cases use real files in a temporary folder named after the process id, cleared before
 * and after each case so that no case sees entries of another.
 */
#include "shell/webview.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

using namespace pelto;
using namespace std::chrono_literals;

namespace {

// Reloads after crashes at the given seconds start after the waits given.
TEST(ReloadThrottle, AtMostOneReloadPerPeriod) {
  struct Case {
    const char* name;
    std::vector<double> crashes;  // seconds from the start
    std::vector<double> waits;    // seconds
  };
  // With a period of 10 s, a reload at 0 makes a crash at 3 wait 7 and run at 10. The period then
  // counts from 10, so a crash at 12 waits 8, until 20. In the last row the delayed reload also
  // runs at 10, so a crash at exactly 20 waits 0.
  const std::vector<Case> cases = {
      {"the first crash reloads at once", {0}, {0}},
      {"crashes 10 s apart reload at once", {0, 10, 25}, {0, 0, 0}},
      {"a crash soon after a reload waits for the rest of the period", {0, 3}, {0, 7}},
      {"the period counts from the delayed reload", {0, 3, 12}, {0, 7, 8}},
      {"a crash right when the period is over reloads at once", {0, 9.5, 20}, {0, 0.5, 0}},
  };
  for (const Case& c : cases) {
    // A new throttle for each case, because schedule remembers earlier reloads.
    ReloadThrottle throttle(10s);
    // Keeps the first crash away from the clock's zero time point, which a default-constructed
    // time would equal.
    const auto start = ReloadThrottle::Clock::time_point{} + 1000s;
    std::vector<double> got;
    for (double t : c.crashes) {
      auto now = start + std::chrono::duration_cast<ReloadThrottle::Clock::duration>(std::chrono::duration<double>(t));
      got.push_back(std::chrono::duration<double>(throttle.schedule(now)).count());
    }
    // Exact comparison of doubles works here because whole and half seconds have exact binary
    // values.
    EXPECT_EQ(got, c.waits) << c.name;
  }
}

// The tables use NO_ACTION to mean a separator, so this is where that marker becomes a real
// separator item.
WebKitContextMenuItem* item(WebKitContextMenuAction action) {
  return action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION ? webkit_context_menu_item_new_separator()
                                                        : webkit_context_menu_item_new_from_stock_action(action);
}

// The menus WebKit offers on a page and in a text field, without the entries
// that navigate.
TEST(ContextMenu, NavigationEntriesGoEditingEntriesStay) {
  constexpr auto kSep = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
  using Actions = std::vector<WebKitContextMenuAction>;
  struct Case {
    const char* name;
    Actions menu, want;
  };
  // In the last row, removing Back, Reload and Stop alone would leave separators at both ends and
  // two in a row in the middle. The expected list shows that these go as well, leaving one
  // separator between Copy and Select All. The text field row shows that separators between kept
  // entries stay.
  const std::vector<Case> cases = {
      {"page",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
       {}},
      {"text field",
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSep, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSep,
        WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI},
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSep, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSep,
        WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI}},
      {"selected text with navigation around it",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, kSep, WEBKIT_CONTEXT_MENU_ACTION_COPY, kSep,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSep, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSep,
        WEBKIT_CONTEXT_MENU_ACTION_STOP},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY, kSep, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
  };
  for (const Case& c : cases) {
    WebKitContextMenu* menu = webkit_context_menu_new();
    // The menu takes over the floating reference of each new item, so the single unref of the menu
    // at the end is enough.
    for (auto a : c.menu) webkit_context_menu_append(menu, item(a));
    drop_navigation_entries(menu);
    Actions got;
    // The list belongs to the menu and must not be freed here.
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
      auto* i = WEBKIT_CONTEXT_MENU_ITEM(l->data);
      // Separators are turned back into the table's marker so that the result can be compared with
      // want directly.
      got.push_back(webkit_context_menu_item_is_separator(i) ? kSep : webkit_context_menu_item_get_stock_action(i));
    }
    EXPECT_EQ(got, c.want) << c.name;
    g_object_unref(menu);
  }
}

}  // namespace

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the text is in the file before the
// caller goes on.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Where a finished download lands when its name is free or taken by a file,
// a folder or a symbolic link; a link is never written through.
TEST(Download, TakesTheFirstNameNoEntryHas) {
  struct Case {
    const char* name;
    std::string file_name;
    // Puts the obstacles into dir; outside holds the link targets, which must stay untouched.
    std::function<void(const fs::path& dir, const fs::path& outside)> before;
    std::string want;
  };
  // Numbering starts at 2 and goes before the extension. The dangling links matter because a check
  // that follows links, such as fs::exists, would report their names as free.
  const std::vector<Case> cases = {
      {"free name", "tovu-data.json", [](auto&, auto&) {}, "tovu-data.json"},
      {"a file", "tovu-data.json", [](auto& d, auto&) { write(d / "tovu-data.json", "old"); }, "tovu-data (2).json"},
      {"a folder", "tovu-data.json", [](auto& d, auto&) { fs::create_directory(d / "tovu-data.json"); },
       "tovu-data (2).json"},
      {"a dangling link", "tovu-data.json",
       [](auto& d, auto& o) { fs::create_symlink(o / "missing.json", d / "tovu-data.json"); }, "tovu-data (2).json"},
      {"a link to a file", "tovu-data.json",
       [](auto& d, auto& o) { fs::create_symlink(o / "kept.json", d / "tovu-data.json"); }, "tovu-data (2).json"},
      {"dangling links on the first two names", "tovu-data.json",
       [](auto& d, auto& o) {
         fs::create_symlink(o / "missing.json", d / "tovu-data.json");
         fs::create_symlink(o / "missing (2).json", d / "tovu-data (2).json");
       },
       "tovu-data (3).json"},
      {"no extension", "notes", [](auto& d, auto&) { write(d / "notes", "old"); }, "notes (2)"},
  };
  for (const Case& c : cases) {
    fs::path root = fs::temp_directory_path() / ("pelto-download-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::path dir = root / "Downloads", outside = root / "outside", partial = root / "partial";
    for (const auto& d : {dir, outside, partial}) fs::create_directories(d);
    write(outside / "kept.json", "kept");
    write(partial / c.file_name, "{\"new\": 1}");
    c.before(dir, outside);

    EXPECT_EQ(place_download(partial / c.file_name, dir, c.file_name), dir / c.want) << c.name;
    EXPECT_EQ(read(dir / c.want), "{\"new\": 1}") << c.name;
    // Reading through a link would give the right text too, so the entry itself has to be checked.
    EXPECT_FALSE(fs::is_symlink(dir / c.want)) << c.name;
    // Nothing outside the folder was made or changed.
    std::vector<std::string> outside_files;
    // A write through a dangling link would show up here as an extra missing.json; one through the
    // link to kept.json shows in the content check below.
    for (const auto& e : fs::directory_iterator(outside)) outside_files.push_back(e.path().filename().string());
    EXPECT_EQ(outside_files, std::vector<std::string>{"kept.json"}) << c.name;
    EXPECT_EQ(read(outside / "kept.json"), "kept") << c.name;
    fs::remove_all(root);
  }
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A name longer than a directory entry can hold (255 bytes) is shortened,
// keeping its extension, and so is each later "(N)" name for it.
TEST(Download, LongNamesAreShortenedKeepingTheirExtension) {
  struct Case {
    const char* name;
    std::string file_name;
    // How many times the same file is placed; want holds one name for each time.
    int copies;
    std::vector<std::string> want;
  };
  // The limit counts bytes: 250 + 5 for ".json" is 255, and " (2).json" takes 9, leaving 246. For
  // Korean text 83 * 3 + 5 = 254, and one more character would give 257, so the cut falls between
  // characters. In the last row the extension itself is cut, to 253 bytes after "a.", because the
  // one-byte stem has nothing left to give.
  const std::vector<Case> cases = {
      {"255 bytes stay", repeat("a", 250) + ".json", 1, {repeat("a", 250) + ".json"}},
      {"a long stem", repeat("a", 300) + ".json", 2,
       {repeat("a", 250) + ".json", repeat("a", 246) + " (2).json"}},
      // 100 three-byte characters: 83 of them fit beside ".json", 82 beside " (2).json".
      {"Korean text", repeat("보", 100) + ".json", 2, {repeat("보", 83) + ".json", repeat("보", 82) + " (2).json"}},
      {"no extension", repeat("n", 300), 2, {repeat("n", 255), repeat("n", 251) + " (2)"}},
      {"an extension that fills the name", "a." + repeat("x", 300), 1, {"a." + repeat("x", 253)}},
  };
  for (const Case& c : cases) {
    fs::path root = fs::temp_directory_path() / ("pelto-download-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::path dir = root / "Downloads";
    fs::create_directories(dir);
    write(root / "partial", "{\"new\": 1}");
    // The source is written once and placed repeatedly, so place_download has to leave it
    // readable. The copy from the first round is what forces the "(2)" name in the second.
    for (int i = 0; i < c.copies; ++i) {
      EXPECT_EQ(place_download(root / "partial", dir, c.file_name), dir / c.want[i]) << c.name;
      EXPECT_EQ(read(dir / c.want[i]), "{\"new\": 1}") << c.name;
    }
    fs::remove_all(root);
  }
}

}  // namespace
