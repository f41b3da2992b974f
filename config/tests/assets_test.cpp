#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "config/assets.h"

using pelto::config::AssetTable;
using pelto::config::mime_type_for;
using pelto::config::resolve_asset;
using pelto::config::resolve_asset_key;

namespace {

const std::set<std::string, std::less<>> kKeys = {
    "/index.html", "/assets/index-abc.js", "/assets/style-abc.css", "/favicon.svg",
    "/voice-samples/tovu-Kore.wav", "/docs.html", "/guide/index.html", "/a b.txt",
};

std::optional<std::string> resolve(std::string_view path) {
  return resolve_asset_key(path, [](std::string_view k) { return kKeys.count(k) > 0; });
}

TEST(AssetResolution, PathsMapToTheAssetThatServesThem) {
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index.html/", "/index.html"},
      {"/settings", "/index.html"},
      {"/settings/", "/index.html"},
      {"/assets/style-abc.css", "/assets/style-abc.css"},
      {"/assets/index-abc.js", "/assets/index-abc.js"},
      {"/voice-samples/tovu-Kore.wav", "/voice-samples/tovu-Kore.wav"},
      {"/docs", "/docs.html"},
      {"/guide", "/guide/index.html"},
      {"/guide/", "/guide/index.html"},
      {"/a%20b.txt", "/a b.txt"},
      {"/%61ssets/index-abc.js", "/assets/index-abc.js"},
      {"/assets/missing.js", "/index.html"},
      {"favicon.svg", "/favicon.svg"},
      {"/bad%zzescape", "/index.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve(c.path), std::optional<std::string>(c.key)) << c.path;
}

TEST(AssetResolution, NothingFoundWithoutTheApplicationPage) {
  auto none = [](std::string_view) { return false; };
  EXPECT_EQ(resolve_asset_key("/", none), std::nullopt);
  EXPECT_EQ(resolve_asset_key("/settings", none), std::nullopt);
}

TEST(AssetResolution, MimeTypes) {
  EXPECT_EQ(mime_type_for("/index.html"), "text/html");
  EXPECT_EQ(mime_type_for("/assets/index-abc.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("/assets/style-abc.css"), "text/css");
  EXPECT_EQ(mime_type_for("/favicon.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type_for("/voice-samples/tovu-Kore.wav"), "audio/wav");
  EXPECT_EQ(mime_type_for("/font.woff2"), "font/woff2");
  EXPECT_EQ(mime_type_for("/blob"), "application/octet-stream");
}

// The table compiled into the program.
TEST(EmbeddedAssets, ServeThePageStylesheetIconsAndVoiceSamples) {
  AssetTable table = AssetTable::embedded();
  auto page = resolve_asset(table, "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime, "text/html");
  EXPECT_NE(page->bytes.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(page->bytes.find("<title>PELTO</title>"), std::string::npos);
  EXPECT_TRUE(table.contains("/favicon.svg"));
  EXPECT_TRUE(table.contains("/logo.svg"));

  const char* voices[] = {"Achernar", "Achird",    "Algenib",   "Algieba",      "Alnilam",    "Aoede",
                          "Autonoe",  "Callirrhoe", "Charon",    "Despina",      "Enceladus",  "Erinome",
                          "Fenrir",   "Gacrux",     "Iapetus",   "Kore",         "Laomedeia",  "Leda",
                          "Orus",     "Puck",       "Pulcherrima", "Rasalgethi", "Sadachbia",  "Sadaltager",
                          "Schedar",  "Sulafat",    "Umbriel",   "Vindemiatrix", "Zephyr",     "Zubenelgenubi"};
  for (const char* v : voices) {
    auto wav = table.get(std::string("/voice-samples/tovu-") + v + ".wav");
    ASSERT_TRUE(wav) << v;
    const std::string& b = wav->bytes;
    ASSERT_GT(b.size(), 44u);
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    auto u16 = [&](size_t at) { return uint8_t(b[at]) | uint8_t(b[at + 1]) << 8; };
    auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
    EXPECT_EQ(u16(22), 1) << v;         // mono
    EXPECT_EQ(u32(24), 24000u) << v;    // sample rate
    EXPECT_EQ(u16(34), 16) << v;        // bits per sample
    double seconds = double(b.size() - 44) / (24000 * 2);
    EXPECT_GE(seconds, 3.1) << v;
    EXPECT_LE(seconds, 4.5) << v;
    // The sentence is over before the sample ends: its last 50 ms are near-silent
    // (every sample below 1 % of full scale).
    const size_t tail = 24000 / 20;
    ASSERT_GE((b.size() - 44) / 2, tail) << v;
    int loudest = 0;
    for (size_t at = b.size() - 2 * tail; at + 1 < b.size(); at += 2)
      loudest = std::max(loudest, std::abs(int(int16_t(u16(at)))));
    EXPECT_LT(loudest, 328) << v << ": the sample ends in mid-speech";
  }

  // One script bundle and one stylesheet, both under /assets/.
  int js = 0, css = 0;
  std::string html = page->bytes;
  for (size_t at = html.find("/assets/"); at != std::string::npos; at = html.find("/assets/", at + 1)) {
    auto end = html.find('"', at);
    std::string key = html.substr(at, end - at);
    EXPECT_TRUE(table.contains(key)) << key;
    js += key.ends_with(".js");
    css += key.ends_with(".css");
  }
  EXPECT_EQ(js, 1);
  EXPECT_EQ(css, 1);
}

}  // namespace
