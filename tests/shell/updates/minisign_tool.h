// Key pairs and signatures made at test time with Debian's minisign program,
// in a temporary folder of their own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sodium.h>
#include <unistd.h>

#include "shell/updates/process_runner.h"

namespace kv::test {

inline std::string make_temp_dir(const std::string& label) {
  // mkdtemp replaces the trailing XXXXXX in the string's own buffer and creates the folder, so
  // templ ends up as the created path.
  std::string templ = (std::filesystem::temp_directory_path() / ("kv-" + label + "-XXXXXX")).string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
  return templ;
}

inline std::string read_file(const std::filesystem::path& p) {
  // Reads the whole file as binary; if it cannot be opened, the result is empty.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& p, const std::string& content) {
  // Truncates any earlier content; binary mode keeps the bytes exactly as given.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string base64(const std::string& raw) {
  // The encoded length includes a terminating NUL, which sodium_bin2base64 writes, so
  // std::string(out.data()) stops at it.
  std::vector<char> out(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  return std::string(out.data());
}

inline std::string unbase64(const std::string& text) {
  // Decoding never yields more bytes than input characters. Since no characters are ignored and no
  // end pointer is taken, any whitespace or trailing newline makes this throw, which is why
  // callers pass lines without their newline.
  std::vector<unsigned char> out(text.size());
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    throw std::runtime_error("base64");
  return std::string(reinterpret_cast<const char*>(out.data()), len);
}

class MinisignTool {
 public:
  // The folder is made first in the initializer, then libsodium is initialised before any base64
  // helper runs. -G makes the key pair, with -W leaving the secret key without a password, at
  // fixed paths in the folder.
  MinisignTool() : dir_(make_temp_dir("minisign")) {
    if (sodium_init() < 0) throw std::runtime_error("sodium");
    run({"-G", "-W", "-p", (dir_ / "pub").string(), "-s", (dir_ / "sec").string()});
  }
  ~MinisignTool() {
    // Errors are kept in `ec` so the destructor never throws.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Copying is deleted because both copies would remove the same folder.
  MinisignTool(const MinisignTool&) = delete;
  MinisignTool& operator=(const MinisignTool&) = delete;

  // Only the fixed path is checked, and run() always starts the program from that same path.
  static bool available() { return ::access("/usr/bin/minisign", X_OK) == 0; }

  std::string public_key_file() const { return read_file(dir_ / "pub"); }
  // The form of the configuration setting: base64 of the whole key file.
  std::string pubkey_setting() const { return base64(public_key_file()); }

  // The signature file's text over `content`; legacy gives the "Ed" form.
  std::string sign(const std::string& content, bool legacy, const std::string& trusted_comment = "kivrotan 2.6.14") {
    // Each call writes to a new numbered file, so earlier signatures are not overwritten; minisign
    // puts the signature next to it with ".minisig" appended.
    auto file = dir_ / ("file-" + std::to_string(++counter_));
    write_file(file, content);
    std::vector<std::string> args = {"-S", "-W", "-s", (dir_ / "sec").string(), "-m", file.string(),
                                     "-t", trusted_comment};
    // "-l" goes right after "-S" to ask for the legacy form; -t sets the trusted comment.
    if (legacy) args.insert(args.begin() + 1, "-l");
    run(args);
    return read_file(file.string() + ".minisig");
  }

 private:
  // Prepends the program path; throws with stderr on a non-zero exit, or with the runner's message
  // if the process could not be started.
  void run(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/minisign");
    auto r = run_process(args);
    if (!r || r->exit_code != 0)
      throw std::runtime_error("minisign failed: " + (r ? r->err : r.error().message));
  }

  std::filesystem::path dir_;
  int counter_ = 0;
};

}  // namespace kv::test
