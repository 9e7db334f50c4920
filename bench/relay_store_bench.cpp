// Relay stores side by side: requests/s and p99 per target, held-receive wake-up latency within
// one instance and across instances. Run by bench/relay_store_bench.sh, which starts the relays;
// results go to bench/BENCHMARKS.md.
//
//   relay_store_bench --target NAME=PORT... [--wake NAME=RECV_PORT:SEND_PORT...]
//                     [--cpu LABEL=PID[+PID...]|self...] [--clients N] [--seconds S] [--rounds R]
//                     [--samples N]
//
// Throughput: N devices, each with its own key and mailbox, make signed send+recv pairs on new
// connections for S seconds; every target gets one such phase per round, the order rotating from
// round to round so that no target always runs first. Reported: the median requests/s over the
// rounds, p50/p99 of one request over all rounds, and the CPU time that each --cpu process spent
// per 1000 requests of that target (several pids joined by + are summed: the replicas of a
// cluster). Wake-up: a receive is held open on RECV_PORT; 50 ms later a frame is sent through
// SEND_PORT; the figure is the time from the send leaving to the receive's answer arriving.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "signed_post.hpp"

using Steady = std::chrono::steady_clock;
using bench::percentile;
using nlohmann::json;

namespace {

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// User + system CPU seconds of a process so far (0 when it is gone).
double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) {
            stime = std::stod(field);
            break;
        }
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Target {
    std::string name;
    unsigned short port = 0;
    std::vector<double> rates;         // requests/s, one per round
    std::vector<double> latencies_ms;  // one per request
    std::size_t failed = 0;
    std::size_t requests = 0;
    std::map<std::string, double> cpu;  // seconds per watched process
};

struct Watched {
    std::string label;
    std::vector<pid_t> pids;

    double cpu() const {
        double sum = 0;
        for (pid_t pid : pids) sum += cpu_seconds(pid);
        return sum;
    }
};

struct Wake {
    std::string name;
    unsigned short recv_port = 0, send_port = 0;
    std::vector<double> samples_ms;
    std::size_t failed = 0;
};

std::string mailbox_id(const std::string& tag) {
    std::string id = tag;
    id.resize(64, '0');
    return id;
}

void run_phase(Target& target, int clients, double seconds, int round,
               const std::vector<Watched>& watched) {
    std::mutex mutex;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    std::size_t done = 0;
    std::map<std::string, double> cpu_before;
    for (const auto& w : watched) cpu_before[w.label] = w.cpu();
    const auto start = Steady::now();
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            bench::MailboxDevice device;
            device.mailbox =
                mailbox_id(target.name + "-" + std::to_string(round) + "-" + std::to_string(c));
            std::vector<double> mine;
            std::size_t failed = 0;
            while (!stop)
                if (!device.send_and_receive(target.port, mine)) ++failed;
            std::lock_guard lock(mutex);
            target.latencies_ms.insert(target.latencies_ms.end(), mine.begin(), mine.end());
            target.failed += failed;
            done += mine.size();
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(Steady::now() - start).count();
    for (const auto& w : watched) target.cpu[w.label] += w.cpu() - cpu_before[w.label];
    target.rates.push_back(static_cast<double>(done) / elapsed);
    target.requests += done;
}

void wake_sample(Wake& wake, const std::string& mailbox, std::uint64_t& cursor, std::uint64_t n) {
    bench::Key receiver, sender;
    Steady::time_point sent, arrived;
    std::atomic<bool> ok{false};
    std::thread t([&] {
        std::string answer;
        const unsigned r =
            bench::post(wake.recv_port, "", receiver, "/relay/recv",
                        json{{"after", cursor}, {"mailboxId", mailbox}}.dump(), &answer);
        arrived = Steady::now();
        if (r != 200) return;
        const json got = json::parse(answer);
        if (got["frames"].empty()) return;  // the hold ran out before the frame came
        cursor = got["cursor"].get<std::uint64_t>();
        ok = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sent = Steady::now();
    const unsigned s =
        bench::post(wake.send_port, "", sender, "/relay/send",
                    json{{"frame", "wake" + std::to_string(n)}, {"mailboxId", mailbox}}.dump());
    t.join();
    if (s == 200 && ok)
        wake.samples_ms.push_back(ms(arrived - sent));
    else
        ++wake.failed;
}

std::pair<std::string, std::string> split(const std::string& text, char at) {
    const auto i = text.find(at);
    if (i == std::string::npos)
        throw std::invalid_argument("expected " + std::string(1, at) + " in " + text);
    return {text.substr(0, i), text.substr(i + 1)};
}

unsigned short port_of(const std::string& text) {
    return static_cast<unsigned short>(std::stoi(text));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Target> targets;
    std::vector<Wake> wakes;
    std::vector<Watched> watched;
    int clients = 4, rounds = 5, samples = 40;
    double seconds = 5;
    try {
        for (int i = 1; i + 1 < argc; i += 2) {
            const std::string a = argv[i], v = argv[i + 1];
            if (a == "--target") {
                auto [name, port] = split(v, '=');
                Target target;
                target.name = name;
                target.port = port_of(port);
                targets.push_back(std::move(target));
            } else if (a == "--wake") {
                auto [name, ports] = split(v, '=');
                auto [recv, send] = split(ports, ':');
                Wake wake;
                wake.name = name;
                wake.recv_port = port_of(recv);
                wake.send_port = port_of(send);
                wakes.push_back(std::move(wake));
            } else if (a == "--cpu") {
                auto [label, pids] = split(v, '=');
                Watched w{label, {}};
                for (std::string rest = pids + '+'; !rest.empty();) {
                    auto [pid, tail] = split(rest, '+');
                    w.pids.push_back(pid == "self" ? getpid() : static_cast<pid_t>(std::stoi(pid)));
                    rest = tail;
                }
                watched.push_back(std::move(w));
            } else if (a == "--clients") {
                clients = std::stoi(v);
            } else if (a == "--seconds") {
                seconds = std::stod(v);
            } else if (a == "--rounds") {
                rounds = std::stoi(v);
            } else if (a == "--samples") {
                samples = std::stoi(v);
            } else {
                throw std::invalid_argument("unknown option " + a);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "relay_store_bench: %s\n", e.what());
        return 2;
    }
    if (sodium_init() < 0) return 1;

    for (int r = 0; r < rounds; ++r)
        for (std::size_t k = 0; k < targets.size(); ++k)
            run_phase(targets[(k + r) % targets.size()], clients, seconds, r, watched);

    std::printf("%d clients, %.0f s per phase, %d rounds\n\n", clients, seconds, rounds);
    std::printf("| target | requests/s (median of rounds) | p50 ms | p99 ms | failed |");
    for (const auto& w : watched) std::printf(" %s CPU ms / 1000 req |", w.label.c_str());
    std::printf("\n|---|---:|---:|---:|---:|");
    for (std::size_t i = 0; i < watched.size(); ++i) std::printf("---:|");
    std::printf("\n");
    for (const auto& t : targets) {
        std::printf("| %s | %.0f | %.2f | %.2f | %zu |", t.name.c_str(), percentile(t.rates, 0.5),
                    percentile(t.latencies_ms, 0.5), percentile(t.latencies_ms, 0.99), t.failed);
        for (const auto& w : watched)
            std::printf(" %.1f |", t.requests ? 1e6 * t.cpu.at(w.label) / t.requests : 0.0);
        std::printf("\n");
    }

    if (wakes.empty()) return 0;
    std::vector<std::uint64_t> cursors(wakes.size(), 0);
    for (int s = 0; s < samples; ++s)
        for (std::size_t k = 0; k < wakes.size(); ++k)
            wake_sample(wakes[k], mailbox_id("wake-" + wakes[k].name), cursors[k],
                        static_cast<std::uint64_t>(s));
    std::printf("\n| held receive woken | median ms | p90 ms | max ms | failed |\n");
    std::printf("|---|---:|---:|---:|---:|\n");
    for (const auto& w : wakes) {
        const double max =
            w.samples_ms.empty() ? 0 : *std::max_element(w.samples_ms.begin(), w.samples_ms.end());
        std::printf("| %s | %.2f | %.2f | %.2f | %zu |\n", w.name.c_str(),
                    percentile(w.samples_ms, 0.5), percentile(w.samples_ms, 0.9), max, w.failed);
    }
    return 0;
}
