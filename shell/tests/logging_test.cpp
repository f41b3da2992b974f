#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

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

}  // namespace
