/*
 * Checks the signature code against the real minisign tool and against handmade broken input. The
 * fixture makes two key pairs once for its whole suite and shares them, while the form tests need
 * no tool, as they never get as far as verifying. Where a refusal is matched on part of the error
 * text, that shows the intended check said no and not an earlier one.
 */
#include "app/updates/minisign.h"

#include <gtest/gtest.h>

#include "app/updates/release_fixture.h"
#include "tests/support/test_certificate.h"
#include "ui/app_context.h"

namespace lvx {
namespace {

using testing::base64_standard;
using testing::make_signing_key;
using testing::SigningKey;

class MinisignTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, since each key costs a run of the tool. If a key
  // cannot be made, the assertion returns early and both key pointers stay null.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    auto a = make_signing_key(dir_->path() / "a");
    auto b = make_signing_key(dir_->path() / "b");
    ASSERT_TRUE(a.ok() && b.ok()) << "the minisign tool is needed";
    key_a_ = new SigningKey(*a);
    key_b_ = new SigningKey(*b);
  }
  static void TearDownTestSuite() {
    // Deleting a null pointer does nothing, so this also works after a failed setup.
    delete key_a_;
    delete key_b_;
    delete dir_;
  }

  static MinisignKey trusted(const SigningKey& key) { return read_minisign_key(key.pubkey()).value(); }

  static inline testing::TempDir* dir_ = nullptr;
  static inline SigningKey* key_a_ = nullptr;
  static inline SigningKey* key_b_ = nullptr;
};

TEST_F(MinisignTest, ToolSignaturesVerifyInBothFormsAndGiveTheTrustedComment) {
  const std::string payload = "#!/bin/sh\necho installing\n";
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    const std::string sig = key_a_->sign(payload, "timestamp:1\tversion:0.5.0", legacy).value();
    // Release documents carry the signature in base64, so the plain text and that form must read
    // the same.
    for (const std::string& text : {sig, base64_standard(sig)}) {
      auto read = read_minisign_signature(text);
      ASSERT_TRUE(read.ok()) << read.error().text();
      EXPECT_EQ(read->prehashed, !legacy);
      auto comment = verify_minisign(trusted(*key_a_), *read, payload);
      ASSERT_TRUE(comment.ok()) << comment.error().text();
      EXPECT_EQ(*comment, "timestamp:1\tversion:0.5.0");
    }
  }
}

TEST_F(MinisignTest, EveryTamperingIsRefused) {
  const std::string payload(4096, 'x');
  const std::string good = key_a_->sign(payload, "version:0.5.0").value();
  const MinisignSignature signature = read_minisign_signature(good).value();

  // Passes the id comparison, so only the signature check can refuse it.
  MinisignKey same_id_other_key = trusted(*key_b_);
  same_id_other_key.key_id = trusted(*key_a_).key_id;
  MinisignSignature edited_comment = signature;
  // The file's own signature still verifies here; only the global one covers the comment.
  edited_comment.trusted_comment = "version:9.9.9";
  MinisignSignature flipped = signature;
  // The file check runs before the comment check, so the error names the file even though the
  // global signature covers these bytes too.
  flipped.signature[10] ^= 1;
  std::string tampered = payload;
  tampered[100] = 'y';

  struct Case {
    const char* why;
    MinisignKey key;
    MinisignSignature signature;
    std::string file;
    std::string error;
  };
  const Case cases[] = {
      {"one byte of the file changed", trusted(*key_a_), signature, tampered, "does not match the file"},
      {"a byte of the file added", trusted(*key_a_), signature, payload + "\n", "does not match the file"},
      {"signed by another key", trusted(*key_b_), signature, payload, "not the trusted key"},
      {"another key posing with the trusted id", same_id_other_key, signature, payload, "does not match the file"},
      {"the trusted comment edited", trusted(*key_a_), edited_comment, payload, "trusted comment's signature"},
      {"the signature altered", trusted(*key_a_), flipped, payload, "does not match the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto verified = verify_minisign(c.key, c.signature, c.file);
    ASSERT_FALSE(verified.ok());
    EXPECT_NE(verified.error().text().find(c.error), std::string::npos) << verified.error().text();
  }
}

TEST(MinisignForms, UnreadableSignaturesAreRefused) {
  struct Case {
    const char* why;
    std::string text;
    std::string error;
  };
  const std::string line1 = "untrusted comment: x\n";
  // Filler of the right size is enough, since reading does not verify: "ED" plus 72 bytes makes
  // 74.
  const std::string sig74 = base64_standard("ED" + std::string(72, 'a'));
  const std::string sig64 = base64_standard(std::string(64, 'g'));
  // Each text passes the checks ahead of the one it is meant for: without the trusted comment only
  // three lines are left of the four needed, "ED1234" has 6 bytes instead of 74, and "XX" has the
  // right size but no known algorithm.
  const Case cases[] = {
      {"empty", "", "not signed"},
      {"blank", " \n", "not signed"},
      {"neither the file nor base64", "hello there", "neither"},
      {"base64 of something else", base64_standard("hello"), "not in the minisign form"},
      {"no trusted comment", line1 + sig74 + "\n" + sig64 + "\n", "not in the minisign form"},
      {"short signature", line1 + base64_standard("ED1234") + "\ntrusted comment: t\n" + sig64, "signature line"},
      {"unknown algorithm", line1 + base64_standard("XX" + std::string(72, 'a')) + "\ntrusted comment: t\n" + sig64,
       "unknown algorithm"},
      {"short global signature", line1 + sig74 + "\ntrusted comment: t\n" + base64_standard("abc"),
       "trusted comment's signature"},
      {"more after the signature", line1 + sig74 + "\ntrusted comment: t\n" + sig64 + "\nextra\n", "minisign form"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto read = read_minisign_signature(c.text);
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.error().text().find(c.error), std::string::npos) << read.error().text();
  }
}

TEST(MinisignForms, TheConfiguredPlaceholderKeyReadsAndBadKeysDoNot) {
  auto context = ui::build_context(ui::AssetTable{});
  ASSERT_TRUE(context.ok());
  auto key = read_minisign_key(context->updater.pubkey);
  ASSERT_TRUE(key.ok()) << key.error().text();
  EXPECT_EQ(key_id_text(key->key_id), "9AB38C3A0EAFDD09");

  EXPECT_FALSE(read_minisign_key("").ok());
  EXPECT_FALSE(read_minisign_key("not base64!").ok());
  // Skipping the comment line leaves no key line.
  EXPECT_FALSE(read_minisign_key(base64_standard("untrusted comment: only a comment\n")).ok());
  // The right two letters, but 6 bytes in place of 42.
  EXPECT_FALSE(read_minisign_key(base64_standard("untrusted comment: k\n" + base64_standard("Ed1234") + "\n")).ok());
}

}  // namespace
}  // namespace lvx
