// Verification and extraction of a release archive by the updater, beside the
// reference tools on the same files: `minisign -V` and `tar -xzf`.
//   update_bench ARCHIVE [ROUNDS]   (ARCHIVE: a `make dist` tarball)
// Each round runs the four cases once, interleaved; the medians are printed.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "update/archive_extract.hpp"
#include "update/minisign.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int run(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::freopen("/dev/null", "w", stdout);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One read into a buffer of the file's size, as the tools read: a stringstream
// copy would add its own growth and copy to our side of the comparison.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string data(fs::file_size(p), '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<std::size_t>(in.gcount()));
    return data;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename F>
double time_ms(F&& f) {
    const auto start = Clock::now();
    if (!f()) {
        std::fprintf(stderr, "a case failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s ARCHIVE [ROUNDS]\n", argv[0]);
        return 2;
    }
    const fs::path archive = fs::absolute(argv[1]);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
    const fs::path work =
        fs::temp_directory_path() / ("zilt-update-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const fs::path pub = work / "minisign.pub", sec = work / "minisign.key",
                   sig = work / "archive.minisig";
    if (run({"minisign", "-G", "-W", "-p", pub.string(), "-s", sec.string()}) != 0 ||
        run({"minisign", "-S", "-s", sec.string(), "-m", archive.string(), "-x", sig.string(), "-t",
             "version:1.0.0 target:linux arch:x86_64"}) != 0) {
        std::fprintf(stderr, "minisign failed\n");
        return 1;
    }
    const auto keys =
        zilt::release::parse_minisign_keys(zilt::base64::encode(read_file(pub))).value();
    const std::string signature = zilt::base64::encode(read_file(sig));

    std::vector<double> ours_verify, tool_verify, ours_extract, tool_extract;
    for (int i = 0; i < rounds; ++i) {
        // Both sides read the archive from the file each time.
        ours_verify.push_back(time_ms([&] {
            return bool(zilt::release::verify_minisign(read_file(archive), signature, keys,
                                                       {"1.0.0", "linux", "x86_64"}));
        }));
        tool_verify.push_back(time_ms([&] {
            return run({"minisign", "-V", "-q", "-p", pub.string(), "-x", sig.string(), "-m",
                        archive.string()}) == 0;
        }));
        const fs::path a = work / "ours", b = work / "tar";
        fs::remove_all(a);
        fs::remove_all(b);
        ours_extract.push_back(time_ms([&] {
            return bool(zilt::release::extract_release(read_file(archive), a, "zilt-desktop"));
        }));
        fs::create_directories(b);
        tool_extract.push_back(time_ms([&] {
            return run({"tar", "-xzf", archive.string(), "-C", b.string()}) == 0;
        }));
    }
    fs::remove_all(work);

    const double mv = median(tool_verify), mx = median(tool_extract);
    std::printf("archive %s, %ju bytes, %d rounds (medians)\n", archive.filename().c_str(),
                static_cast<std::uintmax_t>(fs::file_size(archive)), rounds);
    std::printf("%-34s %9.2f ms  %5.2fx\n", "minisign -V (baseline)", mv, 1.0);
    std::printf("%-34s %9.2f ms  %5.2fx\n", "verify_minisign (read + verify)", median(ours_verify),
                median(ours_verify) / mv);
    std::printf("%-34s %9.2f ms  %5.2fx\n", "tar -xzf (baseline)", mx, 1.0);
    std::printf("%-34s %9.2f ms  %5.2fx\n", "extract_release (read + unpack)", median(ours_extract),
                median(ours_extract) / mx);
    return 0;
}
