#include <gtest/gtest.h>

#include "config/context.h"

using namespace pelto::config;

namespace {

const PackedAsset kNoAssets[] = {{"/favicon.svg", 0, 0, 0}};

TEST(Context, MainWindowAndPackage) {
  AppContext ctx = build_context(AssetTable::embedded());
  EXPECT_EQ(ctx.package.product_name, "PELTO");
  EXPECT_EQ(ctx.package.version, "0.1.0");
  EXPECT_EQ(ctx.package.identifier, "com.varn.app");
  ASSERT_EQ(ctx.windows.size(), 1u);
  const WindowConfig& w = ctx.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "PELTO");
  EXPECT_EQ(w.width, 980);
  EXPECT_EQ(w.height, 680);
  EXPECT_EQ(w.min_width, 760);
  EXPECT_EQ(w.min_height, 560);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.resizable);
  EXPECT_FALSE(w.skip_taskbar);
  EXPECT_FALSE(w.transparent);
}

TEST(Context, FailsWithoutTheApplicationPage) {
  EXPECT_THROW(build_context(AssetTable(kNoAssets, 1, nullptr)), std::runtime_error);
}

TEST(Context, DefaultIconIsAVioletRoundedSquare) {
  Icon icon = draw_default_icon();
  auto px = [&](int x, int y) { return &icon[(y * 32 + x) * 4]; };
  EXPECT_EQ(px(0, 0)[3], 0);  // rounded corner: transparent
  EXPECT_EQ(px(31, 31)[3], 0);
  const uint8_t* edge = px(1, 16);  // left edge, away from the lettering
  EXPECT_EQ(edge[0], 0x70);
  EXPECT_EQ(edge[1], 0x48);
  EXPECT_EQ(edge[2], 0xE8);
  EXPECT_EQ(edge[3], 0xFF);
  int white = 0;
  for (int i = 0; i < 32 * 32; ++i) white += icon[i * 4] == 0xFF && icon[i * 4 + 1] == 0xFF;
  EXPECT_GT(white, 40);  // the lettering
}

TEST(Capability, WindowsOriginAndCommands) {
  Capability cap = build_context(AssetTable::embedded()).capability;
  EXPECT_EQ(cap.commands.size(), 108u);
  struct Case {
    const char* window;
    bool local;
    const char* command;
    bool allowed;
  } cases[] = {
      {"main", true, "window|minimize", true},
      {"nudge", true, "window|toggle_maximize", true},
      {"voice", true, "log|log", true},
      {"voice", true, "global-shortcut|register", true},
      {"main", true, "autostart|enable", true},
      {"main", true, "opener|open_url", true},
      {"main", true, "event|emit", true},
      {"main", true, "app|version", true},
      {"main", true, "app|shell_version", true},
      {"main", false, "log|log", false},
      {"other", true, "log|log", false},
      {"Main", true, "log|log", false},
      {"main", true, "window|set_title", false},
      {"main", true, "fs|read_file", false},
      {"main", true, "shell|execute", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cap.allows(c.window, c.local, c.command), c.allowed) << c.window << " " << c.command;
}

TEST(Capability, UrlScope) {
  Capability cap = build_context(AssetTable::embedded()).capability;
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.com/a?b=c", true},
      {"http://example.com", true},
      {"HTTPS://example.com", true},
      {"mailto:hello@example.com", true},
      {"tel:+82-10-1234-5678", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {"https:example.com", false},
      {"app://localhost/index.html", false},
      {"", false},
      // Controls, DEL and blanks anywhere in an otherwise allowed address.
      {"https://example.com/a\nb", false},
      {"https://example.com/\r\nX-Header: 1", false},
      {"https://example.com/\t", false},
      {"mailto:a@example.com\x01", false},
      {"tel:\x1f" "123", false},
      {"https://example.com/\x7f", false},
      {"https://example.com/a b", false},
      {" https://example.com", false},
      {"https://example.com/%20%0A", true},
      {"https://example.com/한국어", true},
      // C1 controls (U+0080 to U+009F) and the line and paragraph separators.
      {"https://example.com/\xC2\x80", false},
      {"https://example.com/a\xC2\x85" "b", false},
      {"https://example.com/\xC2\x9F", false},
      {"mailto:a@example.com\xC2\x9B", false},
      {"https://example.com/\xE2\x80\xA8", false},
      {"https://example.com/\xE2\x80\xA9", false},
      {"https://example.com/\xC2\xA9", true},  // ©
      {"https://example.com/\xE2\x80\x94", true},  // —
      // A web address names a host.
      {"https://", false},
      {"http://", false},
      {"https:///path", false},
      {"https://?q=1", false},
      {"https://#top", false},
      {"https://user@/", false},
      {"https://:443/", false},
      {"HTTPS://", false},
      {"https://a", true},
      {"https://user@example.com:8443/x", true},
      {"http://[::1]:8080/", true},
      {"http://127.0.0.1/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(cap.url_allowed(c.url), c.allowed) << c.url;
}

}  // namespace
