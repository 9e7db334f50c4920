// Honest clients' latency on a relay under attack from the same machine. Results go to
// bench/BENCHMARKS.md.
//
//   relay_attack_bench --relay build/zilt-relay [--seconds S] [--rounds N] [--honest N] [--pace R]
//   [--attacks keys,bodies,idle,slow] [--relay-core C] [--client-core C] [--relay-args "ARGS"]
//
// The relay runs as its own process (pinned to one core with taskset when given --relay-core);
// this process plays the clients. Phases of S seconds each, one after the other on the
// same relay: honest clients alone, then the same honest clients while attackers flood it, each
// attack on its own and then all together; the whole sequence N times (default 3), each figure
// the median over the rounds.
// Honest clients connect each from its own address (127.0.1.x) and make signed send+recv pairs on
// their own mailboxes, a new connection per request as the desktop does, at most R requests a
// second each (default 15, under the relay's default per-key rate of 20, as a device stays).
// Attackers connect from other loopback addresses (127.0.0.2-127.0.0.9): a fresh key for every
// request, 5 MiB bodies (nested items to /clip/put, and to unknown paths), and sockets held open
// idle or after the first byte of a header.
#include <fcntl.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "signed_post.hpp"

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Steady = std::chrono::steady_clock;
using bench::Key;
using bench::percentile;
using bench::post;
using nlohmann::json;

namespace {

// Attackers share the client core with the honest devices; at the lowest priority they take only
// what the honest ones leave, so the honest figures measure the relay rather than this process (a
// real attacker brings its own machines).
void lower_priority() { setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19); }

struct Relay {
    pid_t pid = -1;
    unsigned short port = 0;

    Relay(const std::string& path, int core, const std::string& extra_args) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            const int devnull = ::open("/dev/null", O_WRONLY);
            dup2(devnull, 2);
            std::vector<std::string> args;
            if (core >= 0) args = {"taskset", "-c", std::to_string(core)};
            for (const char* a : {"--port", "0", "--threads", "1", "--hold-ms", "0"})
                args.emplace_back(a);
            std::stringstream extra(extra_args);
            for (std::string a; extra >> a;) args.push_back(a);
            args.insert(args.begin() + (core >= 0 ? 3 : 0), path);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        const auto colon = line.rfind(':');
        if (colon == std::string::npos) throw std::runtime_error("relay did not start: " + line);
        port = static_cast<unsigned short>(std::stoi(line.substr(colon + 1)));
    }
    ~Relay() {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    // Resident memory of the relay process, in MiB.
    double rss_mib() const {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
        return 0;
    }
    // CPU time the relay process has used, user and system, in seconds.
    double cpu_seconds() const {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; fields >> field && i <= 15; ++i)
            if (i >= 14) ticks += std::stod(field);  // utime, stime
        return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
};

struct PhaseResult {
    std::vector<double> latencies_ms;  // one signed request each
    std::size_t failed = 0;
    double seconds = 0;
    double peak_rss_mib = 0;
    double relay_cpu_seconds = 0;
    std::map<std::string, std::map<unsigned, std::size_t>> attack_statuses;
};

PhaseResult run_phase(const Relay& relay, int honest, double pace, double seconds,
                      const std::set<std::string>& attacks) {
    static std::atomic<int> phases_run{0};
    const int phase_number = phases_run++;
    PhaseResult result;
    std::mutex mutex;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;

    for (int i = 0; i < honest; ++i) {
        threads.emplace_back([&, i] {
            // Each honest device is its own person on its own address.
            bench::MailboxDevice device;
            device.source = "127.0.1." + std::to_string(1 + i);
            // A fresh mailbox each phase: a full one would refuse sends, and a long one makes
            // each receive dearer than the last.
            device.mailbox = std::to_string(1000 + phase_number) + std::string(56, 'a') +
                             std::to_string(1000 + i);
            std::vector<double> mine;
            std::size_t failed = 0;
            const auto pair_interval = std::chrono::duration_cast<Steady::duration>(
                std::chrono::duration<double>(2.0 / pace));
            auto next = Steady::now();
            while (!stop) {
                std::this_thread::sleep_until(next);
                next += pair_interval;
                if (!device.send_and_receive(relay.port, mine)) ++failed;
            }
            std::lock_guard lock(mutex);
            result.latencies_ms.insert(result.latencies_ms.end(), mine.begin(), mine.end());
            result.failed += failed;
        });
    }

    auto count = [&](const char* kind, unsigned status) {
        std::lock_guard lock(mutex);
        ++result.attack_statuses[kind][status];
    };
    // Fresh keys: every request signed by a key never seen before.
    if (attacks.count("keys"))
        for (int a = 0; a < 2; ++a)
            threads.emplace_back([&, a] {
                lower_priority();
                const std::string source = "127.0.0." + std::to_string(2 + a);
                while (!stop)
                    count("new keys",
                          post(relay.port, source, Key(), "/clip/list", R"({"groupId":"g"})"));
            });
    // 5 MiB bodies: a signed nested item, and an unknown path.
    if (attacks.count("bodies"))
        threads.emplace_back([&] {
            lower_priority();
            std::string nested = R"({"groupId":"g","x":[)";
            while (nested.size() < 5 * 1024 * 1024 - 8) nested += "{},";
            nested += "{}]}";
            while (!stop) {
                count("5 MiB nested put",
                      post(relay.port, "127.0.0.4", Key(), "/clip/put", nested));
                count("5 MiB unknown path",
                      post(relay.port, "127.0.0.5", Key(), "/relay/peek", nested));
            }
        });
    // Idle sockets: as many as one address may hold, from several addresses, renewed when
    // closed. "idle" ones send nothing; "slow" ones the first byte of a header, then nothing.
    for (const char* kind : {"idle", "slow"}) {
        if (!attacks.count(kind)) continue;
        const bool slow = std::string(kind) == "slow";
        const int first_address = slow ? 10 : 6;
        threads.emplace_back([&, slow, first_address] {
            lower_priority();
            net::io_context ioc;
            std::vector<std::unique_ptr<tcp::socket>> idle;
            while (!stop) {
                for (int address = first_address; address <= first_address + 3 && !stop; ++address)
                    for (int i = 0; i < 300; ++i) {
                        auto s = std::make_unique<tcp::socket>(ioc);
                        boost::system::error_code ec;
                        s->open(tcp::v4(), ec);
                        s->bind(tcp::endpoint(
                                    net::ip::make_address("127.0.0." + std::to_string(address)), 0),
                                ec);
                        s->connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), relay.port),
                                   ec);
                        if (!ec && slow) net::write(*s, net::buffer("P", 1), ec);
                        if (!ec) idle.push_back(std::move(s));
                    }
                count(slow ? "slow-header sockets opened" : "idle sockets opened",
                      static_cast<unsigned>(idle.size()));
                for (int i = 0; i < 20 && !stop; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                idle.clear();
            }
        });
    }

    const auto start = Steady::now();
    const double cpu_at_start = relay.cpu_seconds();
    while (Steady::now() - start < std::chrono::duration<double>(seconds)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        result.peak_rss_mib = std::max(result.peak_rss_mib, relay.rss_mib());
    }
    stop = true;
    for (auto& t : threads) t.join();
    result.seconds = std::chrono::duration<double>(Steady::now() - start).count();
    result.relay_cpu_seconds = relay.cpu_seconds() - cpu_at_start;
    return result;
}

double median(const std::vector<double>& values) { return percentile(values, 0.5); }

// One phase over all rounds: medians of the per-round figures, the spread of the p99.
void print(const std::string& name, const std::vector<PhaseResult>& rounds, double quiet_p99) {
    std::vector<double> rate, p50, p99, relay_cpu;
    std::size_t failed = 0;
    double peak_rss = 0;
    std::map<std::string, std::map<unsigned, std::size_t>> statuses;
    for (const auto& r : rounds) {
        rate.push_back(r.latencies_ms.size() / r.seconds);
        p50.push_back(percentile(r.latencies_ms, 0.5));
        p99.push_back(percentile(r.latencies_ms, 0.99));
        failed += r.failed;
        peak_rss = std::max(peak_rss, r.peak_rss_mib);
        relay_cpu.push_back(100 * r.relay_cpu_seconds / r.seconds);
        for (const auto& [kind, by_status] : r.attack_statuses)
            for (const auto& [status, n] : by_status) statuses[kind][status] += n;
    }
    const double p99_median = median(p99);
    std::printf(
        "%-26s %5.0f req/s  p50 %5.2f ms  p99 %6.2f ms (%5.2f-%6.2f) %5.2fx quiet  failed %zu  "
        "relay CPU %4.1f %%  relay RSS peak %.1f MiB\n",
        name.c_str(), median(rate), median(p50), p99_median,
        *std::min_element(p99.begin(), p99.end()), *std::max_element(p99.begin(), p99.end()),
        quiet_p99 > 0 ? p99_median / quiet_p99 : 1.0, failed, median(relay_cpu), peak_rss);
    for (const auto& [kind, by_status] : statuses) {
        std::printf("    attacker %-30s", kind.c_str());
        for (const auto& [status, n] : by_status) std::printf("  %u: %zu", status, n);
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string relay_path = "build/zilt-relay", relay_args;
    double seconds = 10;
    int honest = 32, relay_core = -1, client_core = -1, rounds = 3;
    double pace = 15;
    std::set<std::string> attacks{"bodies", "idle", "keys", "slow"};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--relay")
            relay_path = argv[i + 1];
        else if (a == "--seconds")
            seconds = std::stod(argv[i + 1]);
        else if (a == "--honest")
            honest = std::stoi(argv[i + 1]);
        else if (a == "--pace")
            pace = std::stod(argv[i + 1]);
        else if (a == "--attacks") {
            attacks.clear();
            std::stringstream list(argv[i + 1]);
            for (std::string kind; std::getline(list, kind, ',');) attacks.insert(kind);
        } else if (a == "--relay-core")
            relay_core = std::stoi(argv[i + 1]);
        else if (a == "--rounds")
            rounds = std::stoi(argv[i + 1]);
        else if (a == "--relay-args")
            relay_args = argv[i + 1];
        else if (a == "--client-core")
            client_core = std::stoi(argv[i + 1]);
    }
    if (sodium_init() < 0) return 1;
    if (client_core >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(client_core, &set);
        sched_setaffinity(0, sizeof set, &set);
    }
    Relay relay(relay_path, relay_core, relay_args);
    std::printf(
        "relay pid %d port %u, %d honest clients at %.0f req/s each, %.0f s per phase, relay core "
        "%d, client core %d\n",
        relay.pid, relay.port, honest, pace, seconds, relay_core, client_core);
    std::printf("relay RSS at start %.1f MiB\n", relay.rss_mib());
    // Untimed: the relay's first seconds (its allocator, page faults, cold caches) would
    // otherwise land in the quiet baseline alone.
    run_phase(relay, honest, pace, 3, {});
    // Each attack alone, then all of them at once; every round runs the quiet phase again, so
    // that the machine's drift over the run falls on both sides of each ratio.
    std::vector<std::set<std::string>> phases{{}};
    for (const auto& kind : attacks) phases.push_back({kind});
    if (attacks.size() > 1) phases.push_back(attacks);
    std::vector<std::vector<PhaseResult>> results(phases.size());
    for (int round = 0; round < rounds; ++round)
        for (std::size_t i = 0; i < phases.size(); ++i)
            results[i].push_back(run_phase(relay, honest, pace, seconds, phases[i]));
    std::vector<double> quiet_p99s;
    for (const auto& r : results[0]) quiet_p99s.push_back(percentile(r.latencies_ms, 0.99));
    const double quiet_p99 = median(quiet_p99s);
    for (std::size_t i = 0; i < phases.size(); ++i) {
        std::string name = phases[i].empty() ? "honest alone" : "under attack:";
        for (const auto& kind : phases[i]) name += " " + kind;
        print(name, results[i], quiet_p99);
    }
    std::printf("relay RSS at end %.1f MiB\n", relay.rss_mib());
    return 0;
}
