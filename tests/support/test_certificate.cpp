/*
 * Runs the openssl program through the shell to make a throwaway key and certificate, and manages
 * temporary folders that can hold them.
 */
#include "tests/support/test_certificate.h"

#include <stdlib.h>

#include <cstdlib>
#include <system_error>

namespace lvx::testing {

Result<TestCertificate> make_test_certificate(const std::filesystem::path& dir,
                                              const std::string& subject_alt_names) {
  TestCertificate cert{dir / "cert.pem", dir / "key.pem"};
  // An EC key is made in milliseconds; one day of validity is plenty for a test run.
  const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                              "-subj /CN=lvx-test -addext 'subjectAltName=" +
                              subject_alt_names + "' -keyout '" + cert.key_file.string() + "' -out '" +
                              cert.cert_file.string() + "' >/dev/null 2>&1";
  // The tool's output is discarded, so the exit status is the only sign of failure; a missing
  // openssl program also ends here.
  if (std::system(command.c_str()) != 0) return Error("openssl could not make a test certificate");
  return cert;
}

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so it needs a writable string. If it fails, path_ stays
  // empty and the destructor removes nothing.
  std::string pattern = (std::filesystem::temp_directory_path() / "lvx-test.XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload reports a failed removal here instead of throwing from a destructor.
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace lvx::testing
