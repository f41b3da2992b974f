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

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Logging, InfoWrittenDebugDroppedForNativeAndPageRecords) {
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
  EXPECT_EQ(text.find("debug record"), std::string::npos);
  EXPECT_EQ(text.find("trace record"), std::string::npos);
  fs::remove_all(dir);
}

TEST(Logging, DataFolderFollowsXdgDataHome) {
  const char* old = getenv("XDG_DATA_HOME");
  std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", "/tmp/pelto-xdg", 1);
  EXPECT_EQ(pelto::log_dir(), fs::path("/tmp/pelto-xdg/com.varn.app/logs"));
  setenv("XDG_DATA_HOME", "relative/not/allowed", 1);
  EXPECT_EQ(pelto::app_data_dir().filename(), "com.varn.app");
  EXPECT_TRUE(pelto::app_data_dir().is_absolute());
  if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
}

fs::perms mode_of(const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; }

TEST(Logging, OnlyTheUserCanReadTheLogEvenAfterRotation) {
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
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("tovu"));
  umask(old_mask);
  fs::remove_all(root);
}

}  // namespace
