/*
 * Checks the version constants, the parsing, ranking and naming of versions, and the reading of
 * release documents with the choice of a download from them. The version tests run tables of
 * literal cases, with SCOPED_TRACE naming the case that failed. The document tests parse JSON
 * literals and then take entries out step by step to reach each fallback of pick_download.
 */
#include "app/updates/version.h"

#include <gtest/gtest.h>

#include "app/updates/release.h"

namespace lvx {
namespace {

// The version is spelled out in two header constants and again in LVX_VERSION; a release that
// changes only one of them fails here.
TEST(ProgramVersion, IsTheBuildsVersion) {
  EXPECT_EQ(kProgramVersion, LVX_VERSION);
  EXPECT_EQ(kUpdateUserAgent, "LorvaneVudev/" + std::string(kProgramVersion));
}

TEST(Versions, PrecedenceFollowsSemanticVersioning) {
  struct Case {
    const char* lower;
    const char* higher;
  };
  // Several pairs would come out reversed under plain text comparison: "0.9.9" with "0.10.0",
  // "beta.2" with "beta.11", and "2" with "10".
  const Case cases[] = {
      {"0.4.0", "0.4.1"},          {"0.4.9", "0.5.0"},         {"0.9.9", "0.10.0"},
      {"0.4.0", "1.0.0"},          {"1.0.0-rc.1", "1.0.0"},    {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"}, {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},       {"1.0.0-2", "1.0.0-10"}, {"1.0.0-9", "1.0.0-a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lower) + " < " + c.higher);
    const SemVer lower = parse_version(c.lower).value();
    const SemVer higher = parse_version(c.higher).value();
    // Both directions are checked, since each pair could pass one way and still break the ordering
    // the other way.
    EXPECT_EQ(compare_versions(lower, higher), std::strong_ordering::less);
    EXPECT_EQ(compare_versions(higher, lower), std::strong_ordering::greater);
  }
  EXPECT_EQ(compare_versions(parse_version("1.0.0+build.5").value(), parse_version("1.0.0").value()),
            std::strong_ordering::equal);
}

TEST(Versions, OnlyStrictSemanticVersionsRead) {
  // Each entry breaks one rule: "1.0.0-" has an empty pre-release, "1.0.0-a_b" an underscore, and
  // "99999999999999999999" does not fit 64 bits.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "v1.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0-01",
                          "1.0.0+", "1.0.0-a..b", "1.0.0 ", " 1.0.0", "1.0.0-a_b", "-1.0.0",
                          "99999999999999999999.0.0", "1.0.x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_version(bad).ok());
  }
  // The accepted edges: the largest 64-bit number, a lone zero as pre-release, a dash inside an
  // identifier, and leading zeros in build metadata, where numbers are not checked.
  for (const char* good : {"0.0.0", "18446744073709551615.0.0", "1.0.0-0", "1.0.0-x-y.7", "1.0.0+0001.exp-1"}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(parse_version(good).ok());
  }
}

TEST(Versions, ATrustedCommentNamesAVersionOnlyAsAWholeWord) {
  struct Case {
    const char* comment;
    bool names;
  };
  // The last case holds "0.5.0" twice: the first is rejected for the dash before it, so the search
  // has to go on to the one after "=".
  const Case cases[] = {
      {"version:0.5.0", true},
      {"timestamp:1700000000\tfile:lvx\tversion 0.5.0", true},
      {"0.5.0", true},
      {"release \"0.5.0\", signed", true},
      {"version:0.5.0-rc.1", false},
      {"version:10.5.0", false},
      {"version:0.5.01", false},
      {"version:0.5.0.1", false},
      {"file:lvx-0.5.0.bin", false},
      {"v0.5.0", false},
      {"0.5.0+meta", false},
      {"0.5", false},
      {"", false},
      {"file:lvx-0.5.0.bin version=0.5.0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    EXPECT_EQ(names_version(c.comment, "0.5.0"), c.names);
  }
}

TEST(ReleaseDocuments, TheDownloadOfThisTargetIsChosen) {
  // The "unknown" key must not make parsing fail. Three sources of a download are present at once,
  // so the exact target has to win over the "-appimage" key and the top-level url.
  const auto doc = json::parse<ReleaseDocument>(R"({
      "version": "0.5.0", "notes": "Faster", "pub_date": "2026-12-01T10:00:00Z", "unknown": [1],
      "platforms": {
        "windows-x86_64": {"url": "https://w", "signature": "sw"},
        "linux-x86_64-appimage": {"url": "https://a", "signature": "sa"},
        "linux-x86_64": {"url": "https://l", "signature": "sl"}
      },
      "url": "https://top", "signature": "stop"})");
  ASSERT_TRUE(doc.ok()) << doc.error().text();
  EXPECT_EQ(doc->notes, "Faster");
  EXPECT_EQ(pick_download(*doc, "linux-x86_64")->url, "https://l");
  EXPECT_EQ(pick_download(*doc, "linux-x86_64")->signature, "sl");

  // Without the exact key, "linux-x86_64-appimage" serves linux-x86_64. No platform key fits
  // linux-aarch64, so that target falls back to the top-level url.
  ReleaseDocument only_kind = *doc;
  only_kind.platforms->erase("linux-x86_64");
  EXPECT_EQ(pick_download(only_kind, "linux-x86_64")->url, "https://a");
  EXPECT_EQ(pick_download(only_kind, "linux-aarch64")->url, "https://top");

  ReleaseDocument nothing = only_kind;
  // The top-level signature stays, so a missing url alone is enough for the error.
  nothing.url.reset();
  auto none = pick_download(nothing, "linux-aarch64");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "the release has no download for linux-aarch64");
  // Holds only where the tests are built for Linux.
  EXPECT_EQ(release_target().substr(0, 6), "linux-");
}

TEST(ReleaseDocuments, MalformedDocumentsAreRefused) {
  // Covers a missing version, a version of the wrong type, a repeated key, a platform without a
  // signature, an array at the top, and empty input.
  for (const char* bad : {
           R"({"notes": "no version"})",
           R"({"version": 5})",
           R"({"version": "0.5.0", "version": "0.6.0"})",
           R"({"version": "0.5.0", "platforms": {"linux-x86_64": {"url": "https://l"}}})",
           R"(["0.5.0"])",
           "",
       }) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(json::parse<ReleaseDocument>(bad).ok());
  }
  // An explicit null for notes is accepted, unlike a missing version.
  EXPECT_TRUE(json::parse<ReleaseDocument>(R"({"version": "0.5.0", "notes": null})").ok());
}

}  // namespace
}  // namespace lvx
