#pragma once
#include <filesystem>
#include <string>

namespace zilt::test {

// A minisign key pair made by the minisign tool in a temporary folder
// (removed with the object), and signatures made with it.
class MinisignKeys {
  public:
    MinisignKeys();
    ~MinisignKeys();
    MinisignKeys(const MinisignKeys&) = delete;
    MinisignKeys& operator=(const MinisignKeys&) = delete;

    // The public key as the build configures it: base64 of the whole minisign.pub.
    std::string configured_key() const;
    const std::filesystem::path& secret_key() const { return secret_; }
    const std::filesystem::path& public_key() const { return public_; }
    // The signature file's text for `data`, as minisign writes it.
    std::string sign(const std::string& data, const std::string& trusted_comment,
                     bool legacy = false) const;

  private:
    std::filesystem::path dir_, public_, secret_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& data);

}  // namespace zilt::test
