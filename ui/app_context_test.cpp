/*
 * Checks the context built from the real embedded pages against the front end's build output on
 * disk, and uses small hand-made tables for cases the real pages cannot show. Most tests start
 * from real_context() and then call serve or allows, or compare fields with literal values.
 * Several of those literals, such as file counts, window sizes and the number of commands, repeat
 * constants from elsewhere and have to change with them. The page folder comes from the
 * LVX_PAGE_DIST macro, while one test also needs LVX_SOURCE_DIR in the environment.
 */
#include "ui/app_context.h"

#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace lvx::ui {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Not;

// Binary mode keeps line endings untouched, which the byte-for-byte comparisons need. A file that
// cannot be opened reads as an empty string, so callers check for emptiness where it would
// mislead.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Uses EXPECT because the ASSERT macros return without a value and so cannot be used in a function
// that returns one.
AppContext real_context() {
  auto context = build_context(embedded_assets());
  EXPECT_TRUE(context.ok()) << context.error().text();
  return std::move(context).value();
}

TEST(AssetLookup, RootAndEmptyPathServeTheControlPageWithThePolicy) {
  const AppContext context = real_context();
  const std::string control = read_file(fs::path(LVX_PAGE_DIST) / "index.html");
  ASSERT_FALSE(control.empty());
  // serve trims "/" to an empty path, so both requests take the same branch.
  for (std::string_view path : {"/", ""}) {
    SCOPED_TRACE(std::string(path));
    auto served = context.serve(path);
    ASSERT_TRUE(served.ok()) << served.error().text();
    EXPECT_EQ(served->key, "/index.html");
    EXPECT_EQ(served->bytes, control);
    EXPECT_EQ(served->content_type, "text/html; charset=utf-8");
    EXPECT_EQ(served->content_security_policy, context.security.content_security_policy);
  }
}

TEST(AssetLookup, FallsBackThroughHtmlThenTheControlPage) {
  const AppContext context = real_context();
  struct Case {
    std::string_view request;
    std::string_view key;
  };
  // In "/st%61ge" the escape is 6 * 16 + 1 = 97, 'a'. "/../stage.html" is looked up as that
  // literal key, matches no entry and ends at the control page.
  for (const Case& c : {
           Case{"/stage", "/stage.html"},          // the ".html" fallback
           Case{"/stage/", "/stage.html"},         // one trailing slash dropped
           Case{"/stage.html", "/stage.html"},
           Case{"/st%61ge", "/stage.html"},        // percent-decoded first
           Case{"/assets/nothing-here.js", "/index.html"},  // unknown asset: control page
           Case{"/../stage.html", "/index.html"},  // a table, not a folder: nothing to escape to
       }) {
    SCOPED_TRACE(std::string(c.request));
    auto served = context.serve(c.request);
    ASSERT_TRUE(served.ok()) << served.error().text();
    EXPECT_EQ(served->key, c.key);
    // Holds for the ".js" request too, because what answers it is an HTML entry.
    EXPECT_TRUE(served->content_security_policy.has_value());
  }
}

TEST(AssetLookup, EveryPackedFileInflatesToTheBuiltFile) {
  const AppContext context = real_context();
  std::set<std::string> built;
  for (const auto& entry : fs::recursive_directory_iterator(LVX_PAGE_DIST)) {
    if (entry.is_regular_file()) {
      // generic_string gives forward slashes on every platform, matching the table's keys.
      built.insert("/" + fs::relative(entry.path(), LVX_PAGE_DIST).generic_string());
    }
  }
  std::set<std::string> packed;
  for (const auto& asset : context.assets.entries()) packed.insert(std::string(asset.path));
  // Comparing whole sets catches both a built file that was not packed and a packed file that is
  // no longer built.
  EXPECT_EQ(packed, built);

  std::map<std::string, int> kinds;
  for (const auto& path : packed) {
    kinds[fs::path(path).extension().string()] += 1;
  }
  // The two shells, three scripts (control, stage, shared), three style sheets, and every
  // font as a file: nothing inlined, since the policy allows no data fonts.
  EXPECT_EQ(kinds, (std::map<std::string, int>{
                       {".html", 2}, {".js", 3}, {".css", 3}, {".woff2", 29}, {".woff", 26}}));

  int scripts = 0;
  for (const auto& path : packed) {
    SCOPED_TRACE(path);
    auto served = context.serve(path);
    ASSERT_TRUE(served.ok()) << served.error().text();
    // An equal key shows that the exact path answered, not one of the fallbacks.
    EXPECT_EQ(served->key, path);
    // The leading slash has to go: joining a folder with a path that starts at the root would
    // discard the folder.
    EXPECT_EQ(served->bytes, read_file(fs::path(LVX_PAGE_DIST) / path.substr(1)));
    const bool html = path.ends_with(".html");
    EXPECT_EQ(served->content_security_policy.has_value(), html);
    if (path.ends_with(".js")) {
      ++scripts;
      EXPECT_EQ(served->content_type, "text/javascript; charset=utf-8");
    }
  }
  EXPECT_EQ(scripts, 3);  // the control page, the stage page and the shared module
}

// A small table of our own for what the real pages do not show.
struct Fixture {
  // Owns the compressed bytes that the entries' spans point into, so the fixture must outlive
  // every context made from it. The paths are views as well; the tests pass string literals.
  std::vector<std::vector<std::uint8_t>> storage;
  std::vector<Asset> entries;

  void add(std::string_view path, const std::string& plain) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                      reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                      out.data()));
    // size now holds the bytes actually written. The buffer is trimmed and moved into storage
    // before the span is taken, so the span covers just the compressed data at its final place.
    out.resize(size);
    storage.push_back(std::move(out));
    entries.push_back({path, storage.back(), plain.size()});
  }
};

TEST(AssetLookup, TriesTheFolderIndexAndFailsWithoutAControlPage) {
  Fixture fixture;
  // Room for the inner vectors is set aside first, so the two additions below do not move them.
  fixture.storage.reserve(4);
  fixture.add("/help/index.html", "<p>help</p>");
  fixture.add("/assets/app.css", "body{}");
  auto context = build_context(AssetTable(fixture.entries));
  ASSERT_TRUE(context.ok());

  auto help = context->serve("/help");
  ASSERT_TRUE(help.ok());
  EXPECT_EQ(help->key, "/help/index.html");
  EXPECT_EQ(help->bytes, "<p>help</p>");

  auto css = context->serve("/assets/app.css");
  ASSERT_TRUE(css.ok());
  EXPECT_EQ(css->content_type, "text/css; charset=utf-8");
  EXPECT_FALSE(css->content_security_policy.has_value());

  // With no "/index.html" in this table the last candidate fails as well, and the error quotes the
  // request as it came in.
  auto missing = context->serve("/nothing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "there is no page at /nothing");
}

TEST(AssetLookup, AnEntryThatDoesNotInflateIsAFailureNotAPage) {
  // Static because the table only refers to the bytes. The entry claims 100 inflated bytes, yet
  // build_context still succeeds, since nothing is inflated until serve runs.
  static const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff};
  auto context = build_context(AssetTable({{"/index.html", garbage, 100}}));
  ASSERT_TRUE(context.ok());
  auto served = context->serve("/");
  ASSERT_FALSE(served.ok());
  EXPECT_EQ(served.error().text(), "could not inflate /index.html");
}

TEST(PercentDecode, DecodesEscapesAndKeepsBrokenOnes) {
  EXPECT_EQ(percent_decode("/a%20b%2Fc"), "/a b/c");
  EXPECT_EQ(percent_decode("%"), "%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  // 'z' is no hex digit, so the first '%' stays as it is and the scan still reaches "%41", which
  // is 65, 'A'.
  EXPECT_EQ(percent_decode("%zz%41"), "%zzA");
}

TEST(AppContext, ControlWindowStartsHiddenAtItsConfiguredSize) {
  const AppContext context = real_context();
  ASSERT_EQ(context.windows.size(), 1u);
  const WindowSettings& main = context.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Lorvane Vudev");
  EXPECT_EQ(main.inner_size, (LogicalSize{1160, 1066}));
  EXPECT_EQ(main.min_inner_size, (LogicalSize{520, 400}));
  EXPECT_TRUE(main.create_at_start);
  EXPECT_FALSE(main.visible);
  EXPECT_FALSE(main.zoom_hotkeys);
  EXPECT_FALSE(main.centered);
  EXPECT_EQ(context.identity.identifier, "app.lvx.vudev");
  EXPECT_EQ(context.identity.version, "0.4.0");
  EXPECT_TRUE(context.updater.require_signed_version);
  // Only the key's length is compared, so another key of the same length passes without a change
  // here.
  EXPECT_EQ(context.updater.pubkey.size(), 152u);
}

TEST(AppContext, PolicyIsTheOneTheBrowserTestsServe) {
  const char* source = std::getenv("LVX_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::string expected =
      read_file(fs::path(source) / "ui" / "content-security-policy.txt");
  ASSERT_FALSE(expected.empty());
  // The comparison is exact, so even a line break at the end of the text file would make it fail.
  EXPECT_EQ(real_context().security.content_security_policy, expected);
}

TEST(PermissionGrant, TheStageWindowGetsOnlyWhatItsPageCalls) {
  const AppContext context = real_context();
  const PermissionGrant& grant = context.permissions;
  EXPECT_TRUE(grant.own_pages_only);

  ASSERT_EQ(app_commands().size(), 48u);
  // A set drops repeats, so an equal size proves that no command is listed twice.
  EXPECT_EQ(std::set<std::string>(app_commands().begin(), app_commands().end()).size(), 48u);
  for (const auto& command : app_commands()) {
    EXPECT_TRUE(grant.allows("main", command)) << command;
  }
  for (std::string_view command : {"view", "lyrics", "photo", "toggle_full_screen"}) {
    EXPECT_TRUE(grant.allows("stage", command)) << command;
  }
  // All of these are in the control window's list, so a refusal here shows that the two grants are
  // kept apart.
  for (std::string_view command : {"line_next", "open_doors", "guest_remove", "change_settings",
                                   "photos_open", "update_install", "open_stage"}) {
    EXPECT_FALSE(grant.allows("stage", command)) << command;
  }
  for (std::string_view window : {"main", "stage"}) {
    EXPECT_TRUE(grant.allows(window, "plugin:event|listen"));
    EXPECT_TRUE(grant.allows(window, "plugin:event|unlisten"));
    // Only listening and its undoing are granted from the shell's own commands; neither window may
    // emit events or close a window this way.
    EXPECT_FALSE(grant.allows(window, "plugin:event|emit"));
    EXPECT_FALSE(grant.allows(window, "plugin:window|close"));
  }
  EXPECT_FALSE(grant.allows("other", "view"));
}

}  // namespace
}  // namespace lvx::ui
