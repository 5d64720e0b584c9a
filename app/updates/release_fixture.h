/*
 * Gives tests real signatures and a local server to download from. SigningKey runs the minisign
 * tool through the shell and keeps the files it works on beside the secret key. FakeUpdateService
 * answers from a document and a set of files held in memory; a test can change them while the
 * server's handlers read them, so both sides take the same mutex.
 */
#pragma once
// For tests: minisign keys and signatures made by the minisign tool at test time, and a
// fake update service on 127.0.0.1 serving "latest.json" and the release files.

#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "common/result.h"
#include "tests/support/fake_server.h"

namespace lvx::testing {

// A file that cannot be opened reads as an empty string.
inline std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string base64_standard(std::string_view bytes) {
  // The length includes a terminating zero: "abc" needs 4 characters and gets 5, cut back to 4
  // below.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

inline std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// A key pair made by `minisign -G` without a password.
struct SigningKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;

  // The configured form: the public-key file in base64.
  std::string pubkey() const { return base64_standard(read_whole_file(public_file)); }

  // The signature file's text for these bytes, with the trusted comment given.
  Result<std::string> sign(std::string_view bytes, const std::string& trusted_comment, bool legacy = false) const {
    // The same two names are used each time, so a second call with this key overwrites the first
    // one's files; keys made in separate folders do not clash.
    const std::filesystem::path dir = secret_file.parent_path();
    const std::filesystem::path file = dir / "signed.bin";
    const std::filesystem::path sig = dir / "signed.bin.minisig";
    write_whole_file(file, bytes);
    // Input comes from /dev/null, so the tool cannot sit waiting for an answer; paths and comment
    // are quoted because a shell splits the command.
    const std::string command = std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " +
                                shell_quoted(secret_file.string()) + " -m " + shell_quoted(file.string()) + " -x " +
                                shell_quoted(sig.string()) + " -t " + shell_quoted(trusted_comment) +
                                " </dev/null >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return Error("minisign could not sign");
    return read_whole_file(sig);
  }
};

inline Result<SigningKey> make_signing_key(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  SigningKey key{dir / "minisign.pub", dir / "minisign.key"};
  // -W makes a key without a password, so that signing later needs no prompt; -f replaces an
  // existing pair.
  const std::string command = "minisign -G -f -W -p " + shell_quoted(key.public_file.string()) + " -s " +
                              shell_quoted(key.secret_file.string()) + " </dev/null >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return Error("minisign could not make a key");
  return key;
}

// Serves "<access path>/latest.json" and "/files/<name>"; both can be changed while it runs.
class FakeUpdateService {
 public:
  static constexpr std::string_view kAccess = "k3x9q2m8v7c4b1n6z5l0p4r7t2w9y8u3";

  // Both routes are registered before the server starts, so no request can arrive without them.
  FakeUpdateService() {
    server_.server().Get("/" + std::string(kAccess) + "/latest.json",
                         [this](const httplib::Request&, httplib::Response& res) {
                           std::lock_guard lock(mutex_);
                           res.status = document_status_;
                           res.set_content(document_, "application/json");
                         });
    server_.server().Get(R"(/files/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::function<void()> on_download;
      std::string body;
      bool found = false;
      {
        // Hook and bytes are copied under the lock and used after it is released. The hook may
        // therefore call set_file or set_document without a deadlock, and what it changes shows
        // from the next request on.
        std::lock_guard lock(mutex_);
        on_download = on_download_;
        if (auto it = files_.find(req.matches[1]); it != files_.end()) {
          body = it->second;
          found = true;
        }
      }
      // Runs for unknown names too, before the 404.
      if (on_download) on_download();
      if (!found) {
        res.status = 404;
        return;
      }
      res.set_content(body, "application/octet-stream");
    });
    // A constructor returns nothing, so the outcome is kept for started().
    started_ = server_.start();
  }

  const Status& started() const { return started_; }
  std::string base() const { return server_.base_url() + "/" + std::string(kAccess); }
  std::string file_url(const std::string& name) const { return server_.base_url() + "/files/" + name; }

  void set_document(std::string json, int status = 200) {
    std::lock_guard lock(mutex_);
    document_ = std::move(json);
    document_status_ = status;
  }
  void set_file(const std::string& name, std::string bytes) {
    std::lock_guard lock(mutex_);
    files_[name] = std::move(bytes);
  }
  // Runs on the server's thread before a file is answered.
  void on_download(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    on_download_ = std::move(hook);
  }
  std::vector<SeenRequest> requests() const { return server_.requests(); }
  std::size_t downloads() const {
    std::size_t n = 0;
    // rfind from position 0 tests the start of the path; the answer's status is not looked at.
    for (const auto& r : server_.requests()) n += r.path.rfind("/files/", 0) == 0 ? 1 : 0;
    return n;
  }

 private:
  FakeServer server_;
  Status started_;
  mutable std::mutex mutex_;
  std::string document_ = "{}";
  int document_status_ = 200;
  std::map<std::string, std::string> files_;
  std::function<void()> on_download_;
};

}  // namespace lvx::testing
