// Press → zilt://context on X11 with Firefox ESR in front, ten other accessible
// applications running: the window title alone (the reader without the
// accessibility bus) against the page address read over the bus, pressed in
// turn. Then what the accessibility support costs the browser: its processes'
// PSS and idle CPU on the same page with the switch off and on.
//   front_app_context_bench [--presses N] [--apps N] [--idle-seconds S]
// Run under scripts/with-session.sh (a display, a session bus, at-spi2-core).
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/front_app/atspi/a11y_status.hpp"
#include "platform/front_app/atspi/atspi_bus.hpp"
#include "platform/front_app/x11/front_app_x11.hpp"
#include "support/front_app_harness.hpp"

using namespace zilt;
using namespace zilt::test;

namespace {

constexpr const char* kTitle = "Sign in \u00B7 Example Bank";

struct Options {
    int presses = 40;
    int apps = 10;
    int idle_seconds = 20;
};

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// The processes of group `pgid` (a browser and its content processes).
std::vector<pid_t> group_members(pid_t pgid) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        char state = 0;
        long ppid = 0, group = 0;
        if (rest >> state >> ppid >> group && group == pgid) found.push_back(pid);
    }
    closedir(proc);
    return found;
}

long pss_kib(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string key; rollup >> key;) {
        long kib = 0;
        if (key == "Pss:" && rollup >> kib) return kib;
        rollup.ignore(1 << 12, '\n');
    }
    return 0;
}

// utime + stime in clock ticks.
long cpu_ticks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return 0;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::atol(field.c_str());
        if (i == 15) stime = std::atol(field.c_str());
    }
    return utime + stime;
}

// Firefox ESR on `url` with a fresh profile, its window in front; none if it showed no window.
std::unique_ptr<Program> open_firefox(Display& display, const std::string& url) {
    // The window of one just ended may linger for a moment.
    for (int i = 0; i < 100 && display.window_titled("Example Bank") != XCB_NONE; ++i)
        std::this_thread::sleep_for(100ms);
    auto browser = std::make_unique<Program>(std::vector<std::string>{
        "/usr/bin/firefox-esr", "-profile", firefox_profile("bench-firefox"), url});
    const auto window = wait_for_window(display, "Example Bank", 120s);
    if (window == XCB_NONE) {
        std::fprintf(stderr, "firefox-esr showed no window\n");
        return nullptr;
    }
    display.activate(window);
    return browser;
}

bool set_switch(bool on) {
    const atspi::A11yStatus status(std::chrono::seconds(2));
    if (!status.set_enabled(on)) return false;
    const auto deadline = Clock::now() + 10s;
    while (status.enabled() != on && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
    return status.enabled() == on;
}

void press_latency(Display& display, atspi::AtspiBus& bus, const Options& options,
                   PageServer& bank) {
    std::vector<std::unique_ptr<Program>> apps;
    for (int i = 0; i < options.apps; ++i) {
        apps.push_back(std::make_unique<Program>(
            std::vector<std::string>{ZILT_A11Y_WINDOW_PATH, "app" + std::to_string(i),
                                     "Accessible app " + std::to_string(i)},
            true));
        if (apps.back()->line(20s).value_or("").rfind("ready", 0) != 0)
            std::fprintf(stderr, "accessible app %d did not start\n", i);
    }
    const auto browser = open_firefox(display, bank.url());
    if (!browser) return;

    bus.set_enabled(true);
    x11::FrontAppX11 title_only;
    x11::FrontAppX11 with_address({}, x11::FrontAppX11::kPinLimit, &bus);
    with_address.set_page_addresses(true);
    const json expected{{"process", "firefox"}, {"title", kTitle}, {"url", bank.host()}};
    if (press_until(with_address, expected, 60s) != expected) {
        std::fprintf(stderr, "the page address never came over the bus\n");
        return;
    }

    std::vector<double> title_ms, address_ms;
    int wrong = 0;
    for (int i = 0; i < options.presses; ++i) {
        const Press a = press(title_only);
        const Press b = press(with_address);
        if (a.contexts.size() != 1 || b.contexts.size() != 1 || b.contexts[0] != expected) ++wrong;
        title_ms.push_back(static_cast<double>(a.took.count()));
        address_ms.push_back(static_cast<double>(b.took.count()));
    }
    std::printf("press -> context, %d accessible apps beside Firefox ESR, %d presses each\n",
                options.apps, options.presses);
    std::printf("  X11 title only:          median %5.0f ms  p90 %5.0f ms\n",
                quantile(title_ms, 0.5), quantile(title_ms, 0.9));
    std::printf("  with the page address:   median %5.0f ms  p90 %5.0f ms  (p90 ratio %.2f)\n",
                quantile(address_ms, 0.5), quantile(address_ms, 0.9),
                quantile(address_ms, 0.9) / std::max(1.0, quantile(title_ms, 0.9)));
    if (wrong) std::printf("  %d presses gave a context other than the expected one\n", wrong);
}

// The browser's cost of the switch: PSS and idle CPU on the same page.
void browser_cost(Display& display, atspi::AtspiBus& bus, const Options& options,
                  PageServer& bank) {
    std::printf("Firefox ESR on the same page, %d s idle after it settled\n", options.idle_seconds);
    for (const bool on : {false, true}) {
        // The reader's own wish first, so that it neither turns the switch on nor off meanwhile.
        if (!on) bus.set_enabled(false);
        if (!set_switch(on)) {
            std::fprintf(stderr, "cannot set the accessibility switch\n");
            return;
        }
        const auto browser = open_firefox(display, bank.url());
        if (!browser) return;
        if (on) {
            // The browser builds its tree for a reader that asks: ask once, as a press does.
            bus.set_enabled(true);
            x11::FrontAppX11 reader({}, x11::FrontAppX11::kPinLimit, &bus);
            reader.set_page_addresses(true);
            const json expected{{"process", "firefox"}, {"title", kTitle}, {"url", bank.host()}};
            if (press_until(reader, expected, 60s) != expected)
                std::fprintf(stderr, "the page address never came over the bus\n");
        }
        std::this_thread::sleep_for(10s);
        long before = 0;
        for (const pid_t pid : group_members(browser->pid())) before += cpu_ticks(pid);
        std::this_thread::sleep_for(std::chrono::seconds(options.idle_seconds));
        long after = 0, pss = 0;
        const auto members = group_members(browser->pid());
        for (const pid_t pid : members) {
            after += cpu_ticks(pid);
            pss += pss_kib(pid);
        }
        const double cpu = 100.0 * static_cast<double>(after - before) /
                           static_cast<double>(sysconf(_SC_CLK_TCK)) / options.idle_seconds;
        std::printf("  accessibility %-3s  %zu processes  PSS %6.1f MiB  idle CPU %5.2f %%\n",
                    on ? "on" : "off", members.size(), static_cast<double>(pss) / 1024.0, cpu);
    }
    set_switch(false);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (value <= 0) {
            std::fprintf(stderr, "%s needs a positive number\n", argv[i]);
            return 2;
        }
        if (flag == "--presses")
            options.presses = value;
        else if (flag == "--apps")
            options.apps = value;
        else if (flag == "--idle-seconds")
            options.idle_seconds = value;
        else {
            std::fprintf(stderr, "usage: %s [--presses N] [--apps N] [--idle-seconds S]\n",
                         argv[0]);
            return 2;
        }
    }
    if (!have("/usr/bin/firefox-esr")) {
        std::fprintf(stderr, "firefox-esr is not installed\n");
        return 1;
    }
    Display display;
    if (!display.ok()) {
        std::fprintf(stderr, "no X display (run under scripts/with-session.sh)\n");
        return 1;
    }
    PageServer bank(kTitle);
    // libatspi's state is the process's: one reader for the whole run.
    auto& bus = *new atspi::AtspiBus();
    press_latency(display, bus, options, bank);
    browser_cost(display, bus, options, bank);
    return 0;
}
