/*
 * Points the process-wide spdlog default logger at fresh temporary folders through
 * pelto::init_logging, then reads tovu.log back to check levels, escaping, folder choice and file
 * modes. The tests share that logger and the process environment, so a test that writes records
 * calls init_logging first and flushes before it looks at the file. Environment and umask changes
 * are put back at the end of the test that makes them.
 */
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/logging.h"

namespace fs = std::filesystem;

namespace {

// A missing file gives an empty string instead of an exception. The checks for text that must be
// present then fail, which keeps the checks for absent text from passing on an empty log
// unnoticed.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Logging, InfoWrittenDebugDroppedForNativeAndPageRecords) {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char tmpl[] = "/tmp/pelto-log-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  pelto::init_logging(dir / "logs");
  pelto::logger_for("app_lib")->info("start-up line");
  spdlog::debug("native debug record");
  pelto::log_from_page("info", "page info record");
  pelto::log_from_page("debug", "page debug record");
  pelto::log_from_page("trace", "page trace record");
  pelto::log_from_page("warn", "page warn record");
  pelto::log_from_page("error", "page error record");
  spdlog::default_logger()->flush();

  std::string text = read(dir / "logs" / "tovu.log");
  EXPECT_NE(text.find("[app_lib][info] start-up line"), std::string::npos) << text;
  EXPECT_NE(text.find("[info] page info record"), std::string::npos);
  EXPECT_NE(text.find("[warning] page warn record"), std::string::npos);
  EXPECT_NE(text.find("[error] page error record"), std::string::npos);
  // One search covers both the native and the page debug record, because both end in the same two
  // words.
  EXPECT_EQ(text.find("debug record"), std::string::npos);
  EXPECT_EQ(text.find("trace record"), std::string::npos);
  fs::remove_all(dir);
}

// A page line holding line breaks or other control characters stays one
// record on one line, with those characters written as escapes.
TEST(Logging, PageLinesWriteControlCharactersEscaped) {
  struct Case {
    std::string message, want;
  };
  const std::vector<Case> cases = {
      {"a\n[2026-01-01][00:00:00][app_lib][info] forged", "a\\n[2026-01-01][00:00:00][app_lib][info] forged"},
      {"cr\rlf\r\n", "cr\\rlf\\r\\n"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0byte", 8), "nul\\u0000byte"},
      {"esc\x1b[31mred", "esc\\u001b[31mred"},
      {"del\x7f", "del\\u007f"},
      {"next line \xC2\x85 (C1)", "next line \\u0085 (C1)"},
      {"csi \xC2\x9B (C1)", "csi \\u009b (C1)"},
      {"line\xE2\x80\xA8separator", "line\\u2028separator"},
      {"paragraph\xE2\x80\xA9separator", "paragraph\\u2029separator"},
      // Text that is no control stays as it is.
      {"펠토 \xC2\xA0 é \\n \xE2\x80\xA7 \xF0\x9F\x98\x80", "펠토 \xC2\xA0 é \\n \xE2\x80\xA7 \xF0\x9F\x98\x80"},
  };
  char tmpl[] = "/tmp/pelto-log-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  pelto::init_logging(dir / "logs");
  for (const Case& c : cases) pelto::log_from_page("info", c.message);
  spdlog::default_logger()->flush();

  std::vector<std::string> lines;
  std::istringstream text(read(dir / "logs" / "tovu.log"));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  // A raw line break in a record would raise this count. It is an ASSERT because the loop below
  // indexes lines by case number.
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string& line = lines[i];
    const std::string tail = "[webview][info] " + cases[i].want;
    // The size test has to come first: for a shorter line the unsigned subtraction would wrap and
    // compare would throw.
    EXPECT_TRUE(line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
        << line;
  }
  fs::remove_all(dir);
}

TEST(Logging, DataFolderFollowsXdgDataHome) {
  const char* old = getenv("XDG_DATA_HOME");
  // Copied because setenv may invalidate the pointer from getenv. The pointer itself is later used
  // just to tell unset from empty.
  std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", "/tmp/pelto-xdg", 1);
  EXPECT_EQ(pelto::log_dir(), fs::path("/tmp/pelto-xdg/com.varn.app/logs"));
  // A relative value must be ignored. The fallback depends on the user's home, so its last part
  // and its being absolute are checked, not the full path.
  setenv("XDG_DATA_HOME", "relative/not/allowed", 1);
  EXPECT_EQ(pelto::app_data_dir().filename(), "com.varn.app");
  EXPECT_TRUE(pelto::app_data_dir().is_absolute());
  if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
}

fs::perms mode_of(const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; }

TEST(Logging, OnlyTheUserCanReadTheLogEvenAfterRotation) {
  // With this umask new files would default to 0644 and folders to 0755, so owner-only modes must
  // come from the logging code and not from the runner's settings.
  const mode_t old_mask = umask(022);
  char tmpl[] = "/tmp/pelto-log-XXXXXX";
  const fs::path root = mkdtemp(tmpl);
  const auto owner_rw = fs::perms::owner_read | fs::perms::owner_write;
  // A folder made before and one made now.
  fs::create_directories(root / "old");
  fs::permissions(root / "old", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
  std::ofstream(root / "old" / "tovu.log") << "earlier record\n";
  std::ofstream(root / "old" / "tovu.1.log") << "earlier rotated record\n";
  fs::permissions(root / "old" / "tovu.log", owner_rw | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(root / "old" / "tovu.1.log", owner_rw | fs::perms::group_read | fs::perms::others_read);

  // The second folder lacks its parent too, so init_logging has to make both levels.
  for (const fs::path& dir : {root / "old", root / "new" / "logs"}) {
    SCOPED_TRACE(dir.string());
    pelto::init_logging(dir);
    // Past the 40,000-byte cap, so the first file is rotated.
    for (int i = 0; i < 500 && !fs::exists(dir / "tovu.1.log"); ++i)
      spdlog::info("record {} {}", i, std::string(100, 'x'));
    spdlog::info("after rotation");
    spdlog::default_logger()->flush();
    EXPECT_EQ(mode_of(dir), fs::perms::owner_all);
    EXPECT_EQ(mode_of(dir / "tovu.log"), owner_rw);
    ASSERT_TRUE(fs::exists(dir / "tovu.1.log"));
    EXPECT_EQ(mode_of(dir / "tovu.1.log"), owner_rw);
  }
  // A logger without sinks takes over, so later records in this process go nowhere instead of into
  // the folder being removed.
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("tovu"));
  umask(old_mask);
  fs::remove_all(root);
}

}  // namespace
