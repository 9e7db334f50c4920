#include "support/minisign_keys.hpp"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/base64.hpp"
#include "testing/run_process.hpp"

namespace zilt::test {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

MinisignKeys::MinisignKeys() {
    static std::atomic<int> counter{0};
    dir_ = fs::temp_directory_path() /
           ("zilt-minisign-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    public_ = dir_ / "minisign.pub";
    secret_ = dir_ / "minisign.key";
    const auto r =
        run_process({"minisign", "-G", "-W", "-p", public_.string(), "-s", secret_.string()});
    if (r.status != 0) throw std::runtime_error("minisign -G failed: " + r.err);
}

MinisignKeys::~MinisignKeys() { fs::remove_all(dir_); }

std::string MinisignKeys::configured_key() const { return base64::encode(read_file(public_)); }

std::string MinisignKeys::sign(const std::string& data, const std::string& trusted_comment,
                               bool legacy) const {
    const fs::path file = dir_ / "data";
    const fs::path sig = dir_ / "data.minisig";
    write_file(file, data);
    fs::remove(sig);
    std::vector<std::string> argv{"minisign", "-S",           "-s", secret_.string(),
                                  "-m",       file.string(),  "-x", sig.string(),
                                  "-t",       trusted_comment};
    if (legacy) argv.push_back("-l");
    const auto r = run_process(argv);
    if (r.status != 0) throw std::runtime_error("minisign -S failed: " + r.err);
    return read_file(sig);
}

}  // namespace zilt::test
