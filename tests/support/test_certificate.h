#pragma once
// A self-signed certificate made by the openssl tool at test time, for TLS paths.

#include <filesystem>
#include <string>

#include "common/result.h"

namespace lvx::testing {

struct TestCertificate {
  std::filesystem::path cert_file;  // also the CA file to trust it
  std::filesystem::path key_file;
};

// Makes a certificate for `subject_alt_names` (openssl's form, "DNS:localhost,IP:127.0.0.1")
// in `dir`. Needs the openssl program on PATH.
Result<TestCertificate> make_test_certificate(const std::filesystem::path& dir,
                                              const std::string& subject_alt_names);

// A fresh private folder under the system's temporary folder, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace lvx::testing
