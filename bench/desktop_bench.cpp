// Start-up, hotkey and memory figures of zilt-desktop beside a minimal GTK +
// WebKitGTK window (desktop_baseline), run interleaved in one X session.
//   desktop_bench --app PATH --baseline PATH --cli PATH [--rounds N] [--settle-ms MS]
// Run it inside scripts/with-session.sh (bench/desktop_bench.sh does). It
// plays the tray host itself (a StatusNotifierWatcher on the session bus), so
// "tray ready" is the moment the indicator registers with it, as a panel
// would see it. Everything is observed from outside the programs.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Stands for "not measured". NaN equals nothing, itself included, so the code tests it with
// std::isnan; median() drops it, fmt() prints it as "n/a" and a ratio built on it prints a dash.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
constexpr auto kMapPoll = std::chrono::microseconds(1000);
// Coarser than the map poll because each paint check copies the whole window through XGetImage,
// which costs far more than asking for its map state.
constexpr auto kPaintPoll = std::chrono::microseconds(4000);
constexpr long kPaintedPixels = 50;  // anti-aliased text of one short line is several hundred
// The pairing QR's dark modules (#16233E): 168 × 168 px, about half of them dark, so some 14,000;
// the same navy elsewhere on the screen (logo, text) is under a thousand.
constexpr unsigned long kQrDark = 0x16233e;
// Sits between the two figures above: the navy of logo and text stays well below it, while a fully
// drawn QR passes it with room to spare.
constexpr long kQrDarkPixels = 8000;
// "Drawn": the window holds 95 % of the pixels it shows once it has settled.
constexpr double kDrawnShare = 0.95;
// How long wait_shown() goes on sampling after the first paint. The last sample taken is what
// counts as the settled picture.
constexpr auto kSettleWatch = std::chrono::milliseconds(1500);

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The first three fields of /proc/loadavg are the averages over 1, 5 and 15 minutes; the rest of
// the line is ignored.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// --- The tray host: a StatusNotifierWatcher that notes when an item registers.
class TrayWatcher {
  public:
    TrayWatcher() {
        // The bus work runs on its own thread so that registrations are timed while the main
        // thread is busy polling X. The constructor waits up to 10 s until the name is owned or
        // refused, so ready() has its answer when it returns.
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!owned_ && !failed_ && Clock::now() < deadline) {
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            lock.lock();
        }
    }
    ~TrayWatcher() {
        // Quitting makes g_main_loop_run() return in the bus thread. The join comes next because
        // that thread uses this object's members through `this`.
        if (loop_) g_main_loop_quit(loop_);
        if (thread_.joinable()) thread_.join();
    }
    bool ready() const { return owned_; }
    // Starts a new measurement: times count from `t0` and the previous program's registration is
    // forgotten. Call it right after the launch, since a registration that came in earlier would
    // be wiped.
    void arm(Clock::time_point t0) {
        std::lock_guard lock(mutex_);
        t0_ = t0;
        registered_ms_ = kNone;
    }
    double registered_ms() {
        std::lock_guard lock(mutex_);
        return registered_ms_;
    }

  private:
    static constexpr const char* kXml =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "</interface></node>";

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                        gpointer self) {
        auto* me = static_cast<TrayWatcher*>(self);
        if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
            std::lock_guard lock(me->mutex_);
            // Only the first registration after arm() counts; a later one, from the same program
            // or another, leaves the time alone.
            if (std::isnan(me->registered_ms_)) me->registered_ms_ = ms_since(me->t0_);
        }
        // Both methods return nothing, so an empty reply answers either one. Without a reply the
        // caller would wait until its call timed out.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* name, GError**, gpointer) {
        // Tells a client that asks first that a tray host is present. The list of items is
        // reported as empty even after one has registered.
        if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0)
            return g_variant_new_boolean(TRUE);
        if (std::strcmp(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        return g_variant_new_strv(nullptr, 0);
    }

    void run() {
        GMainContext* context = g_main_context_new();
        // GDBus delivers callbacks to the context that is the thread's default at the time of
        // registration. Pushing this one first makes on_call, on_property and the name callbacks
        // run in this thread's loop.
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
        static const GDBusInterfaceVTable vtable{on_call, on_property, nullptr, {}};
        if (!bus || !node ||
            !g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0],
                                               &vtable, this, nullptr, nullptr)) {
            // Ends the constructor's wait at once instead of letting it run to its 10 s deadline.
            failed_ = true;
            return;
        }
        // The name is requested only after the object is registered, so a program that sees the
        // name appear also finds the object behind it. If the name cannot be had, the second
        // callback sets failed_.
        g_bus_own_name_on_connection(
            bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer self) {
                static_cast<TrayWatcher*>(self)->owned_ = true;
            },
            [](GDBusConnection*, const gchar*, gpointer self) {
                static_cast<TrayWatcher*>(self)->failed_ = true;
            },
            this, nullptr);
        g_main_loop_run(loop_);
        g_dbus_node_info_unref(node);
        g_object_unref(bus);
        g_main_context_pop_thread_default(context);
    }

    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    std::atomic<bool> owned_{false}, failed_{false};
    std::mutex mutex_;
    Clock::time_point t0_;
    double registered_ms_ = kNone;
};

// --- Processes: the program under test with its standard error read line by line.
class Program {
  public:
    Program(const std::vector<std::string>& argv, Clock::time_point& t0) {
        int fds[2];
        // O_CLOEXEC keeps both pipe ends from leaking into the new program. The copy that dup2()
        // puts on descriptor 2 does not carry the flag, so standard error survives the exec.
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        // Taken just before fork(), so the figures include process creation and exec. The caller
        // gets the same instant back through `t0` and can time the window and the tray from it.
        t0 = Clock::now();
        t0_ = t0;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 2);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> args;
            // The pointers refer to the strings in `argv`, which live until the exec replaces the
            // process. execv() searches no PATH, so argv[0] must be a usable path.
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            // Reached only when the exec failed. _exit() skips the exit handlers and stdio buffers
            // inherited from the bench, which would otherwise run or be written twice.
            _exit(127);
        }
        // The parent must give up its write end, or read_lines() would never see the end of the
        // pipe and the join in stop() would hang.
        close(fds[1]);
        reader_ = std::thread([this, fd = fds[0]] { read_lines(fd); });
    }
    ~Program() { stop(); }

    pid_t pid() const { return pid_; }
    // When the first stderr line containing `text` arrived, in ms after the start.
    double line_ms(const std::string& text) {
        std::lock_guard lock(mutex_);
        // Lines are stored in order of arrival, so the first match is the earliest one.
        for (const auto& [t, line] : lines_)
            if (line.find(text) != std::string::npos) return t;
        return kNone;
    }
    std::string err_text() {
        std::lock_guard lock(mutex_);
        std::string out;
        for (const auto& l : lines_) out += l.second + "\n";
        return out;
    }

    // The program and every process it started (web processes outlive their
    // parent by a moment; the bench is their subreaper and waits for them).
    void stop();

  private:
    void read_lines(int fd) {
        std::string pending;
        char buf[4096];
        // Splits the stream into lines. All lines completed by one read share its time: a read of
        // "a\nb\nc" stores "a" and "b" with the same stamp and keeps "c" until its newline comes.
        // The loop ends when every process holding the write end has closed it.
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
            const double t = ms_since(t0_);
            pending.append(buf, static_cast<size_t>(n));
            for (size_t nl; (nl = pending.find('\n')) != std::string::npos;
                 pending.erase(0, nl + 1)) {
                std::lock_guard lock(mutex_);
                lines_.emplace_back(t, pending.substr(0, nl));
            }
        }
        close(fd);
    }

    pid_t pid_ = -1;
    Clock::time_point t0_;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::pair<double, std::string>> lines_;
};

// Reads all parent links in one pass over /proc, then walks down from `root`. With 11 and 12
// started by 10, and 13 by 11, descendants(10) gives 10, 11, 12, 13. The root comes first, even if
// it has already ended.
std::vector<pid_t> descendants(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // The process name stands in parentheses and may itself contain spaces or ")". Searching
        // from the end finds the real end of the name: in "42 (a) b) S 7" the rest is "S 7", state
        // and parent.
        const auto close_paren = stat.rfind(')');
        // A process that ended between the directory listing and the read leaves an empty string
        // and is skipped here.
        if (close_paren == std::string::npos) continue;
        std::istringstream rest(stat.substr(close_paren + 2));
        char state;
        pid_t ppid;
        if (rest >> state >> ppid) children.emplace(ppid, std::stoi(name));
    }
    std::vector<pid_t> out{root};
    // Walks by index because push_back() may move the vector's storage; the loop also visits the
    // entries it adds, which is how grandchildren are found.
    for (size_t i = 0; i < out.size(); ++i) {
        auto [b, e] = children.equal_range(out[i]);
        for (auto it = b; it != e; ++it) out.push_back(it->second);
    }
    return out;
}

void Program::stop() {
    // Makes a second call harmless: the cases call stop() themselves and the destructor calls it
    // again.
    if (pid_ <= 0) return;
    // Only the program itself is asked to end; its helpers are expected to follow, and the loop
    // below waits for them.
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // Reap the program and the orphaned web processes handed to us.
    for (;;) {
        int status;
        // -1 reaps any child of the bench, not just this program, so other children, such as
        // xdotool in hotkey(), must be waited for before stop() is called. ECHILD then means the
        // whole tree is gone.
        const pid_t done = waitpid(-1, &status, WNOHANG);
        if (done < 0 && errno == ECHILD) break;
        if (done == 0) {
            if (Clock::now() > deadline) {
                // After 10 s everything still below the bench is killed, and again on each pass
                // until nothing is left to reap.
                for (pid_t p : descendants(getpid()))
                    if (p != getpid()) kill(p, SIGKILL);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Joined last: with all the processes gone the pipe has reached its end, so the reader
    // finishes by itself.
    if (reader_.joinable()) reader_.join();
    pid_ = -1;
}

// Proportional set size of a process tree, by process name, in MB.
std::map<std::string, double> pss_mb(pid_t root) {
    std::map<std::string, double> by_name;
    for (pid_t p : descendants(root)) {
        // The kernel cuts this name to 15 characters, so WebKitWebProcess appears as
        // "WebKitWebProces"; the row keys in main() use the cut form.
        std::ifstream comm("/proc/" + std::to_string(p) + "/comm");
        std::string name;
        std::getline(comm, name);
        std::ifstream in("/proc/" + std::to_string(p) + "/smaps_rollup");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("Pss:", 0) == 0) {
                // The figure is in kB: "Pss: 2048 kB" adds 2.0. The root counts as "main" whatever
                // its name, and helpers with the same name are summed. If nothing could be read
                // there is no "total" entry, so callers must check for it.
                by_name[p == root ? "main" : name] += std::stod(line.substr(4)) / 1024.0;
                by_name["total"] += std::stod(line.substr(4)) / 1024.0;
            }
    }
    return by_name;
}

// --- The X side: the program's window, its map state and its pixels.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

class XDisplay {
  public:
    XDisplay() : dpy_(XOpenDisplay(nullptr)) {
        if (!dpy_) throw std::runtime_error("cannot open the display");
        // A window can vanish between being listed and being queried. Xlib's default handler would
        // end the bench on that error; with this one the call just reports failure.
        XSetErrorHandler(ignore_x_errors);
        pid_atom_ = XInternAtom(dpy_, "_NET_WM_PID", False);
    }
    ~XDisplay() { XCloseDisplay(dpy_); }

    // The top-level window titled `title` that belongs to process `pid`.
    Window find(const std::string& title, pid_t pid) {
        Window root_ret, parent, *kids = nullptr;
        unsigned n = 0;
        Window found = 0;
        // Lists only direct children of the root window, mapped or not. So a hidden window is
        // found too, but one that a window manager has put inside a frame is not.
        if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root_ret, &parent, &kids, &n)) return 0;
        for (unsigned i = 0; i < n && !found; ++i) {
            char* name = nullptr;
            if (XFetchName(dpy_, kids[i], &name) && name) {
                // The title alone is not enough, since another program's window may carry the same
                // one. The owner must match the process under test.
                if (title == name && window_pid(kids[i]) == pid) found = kids[i];
                XFree(name);
            }
        }
        if (kids) XFree(kids);
        return found;
    }
    bool viewable(Window w) {
        XWindowAttributes a;
        // IsViewable means that the window and all its ancestors are mapped.
        return XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable;
    }
    // Pixels of the window that are not black (the transparent parts show black without a
    // compositor), and how many of them are the QR's dark colour.
    struct Pixels {
        long painted = 0, qr_dark = 0;
    };
    Pixels pixels(Window w) {
        Pixels out;
        XWindowAttributes a;
        // An unmapped or vanished window gives zero counts, which wait_shown() takes as nothing
        // painted yet.
        if (!XGetWindowAttributes(dpy_, w, &a) || a.map_state != IsViewable) return out;
        XImage* img = XGetImage(dpy_, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        if (!img) return out;
        for (int y = 0; y < img->height; ++y)
            for (int x = 0; x < img->width; ++x) {
                // The mask drops the top byte, which may hold alpha: 0xff16233e becomes 0x16233e
                // and counts as painted and as QR dark, while 0xff000000 becomes 0 and counts as
                // neither.
                const unsigned long rgb = XGetPixel(img, x, y) & 0xffffff;
                if (rgb) ++out.painted;
                if (rgb == kQrDark) ++out.qr_dark;
            }
        XDestroyImage(img);
        return out;
    }

  private:
    pid_t window_pid(Window w) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        // Returned when the window has no _NET_WM_PID; it matches no real process.
        pid_t pid = -1;
        // Asks for a single 32-bit item. Xlib hands such items back as unsigned long, whatever the
        // width of long, hence the cast below.
        if (XGetWindowProperty(dpy_, w, pid_atom_, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                               &after, &data) == Success &&
            data && items == 1)
            pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
        if (data) XFree(data);
        return pid;
    }

    Display* dpy_;
    Atom pid_atom_;
};

// Polls until the window is viewable, then until it shows the page's pixels, then watches
// the drawing settle: when it was drawn (95 % of its settled pixels) and when the QR appeared.
struct Shown {
    double map_ms = kNone, paint_ms = kNone, drawn_ms = kNone, qr_ms = kNone;
};
// How fine the polling really was: gaps between map-state checks, and paint-check durations.
std::vector<double> map_gaps_ms, paint_checks_ms;
// Times are in ms after `t0`. Whatever has not happened by `limit_ms` stays NaN, so a window that
// never shows gives a result and not an error. `want_qr` keeps the watch going past the settle
// time until the QR is seen or the limit is reached.
Shown wait_shown(XDisplay& x, const std::function<Window()>& window, Clock::time_point t0,
                 double limit_ms, bool want_qr = false) {
    Shown out;
    std::vector<std::pair<double, long>> counts;  // after the first paint: (ms, painted pixels)
    // No end is set until the first paint, which moves this to 1.5 s later.
    auto settle_until = Clock::time_point::max();
    Window w = 0;
    auto last_paint_check = Clock::time_point{};
    double last_map_check = kNone;
    while (ms_since(t0) < limit_ms) {
        // Asked again on each pass until it gives a window, as the program may not have created
        // one yet.
        if (!w) w = window();
        if (w && std::isnan(out.map_ms)) {
            const double now = ms_since(t0);
            if (!std::isnan(last_map_check)) map_gaps_ms.push_back(now - last_map_check);
            last_map_check = now;
            if (x.viewable(w)) out.map_ms = ms_since(t0);
        }
        // Paint checks start in the same pass that finds the window mapped, because the last check
        // time begins at the clock's epoch; after that they are at least 4 ms apart.
        if (!std::isnan(out.map_ms) && Clock::now() - last_paint_check >= kPaintPoll) {
            last_paint_check = Clock::now();
            const auto px = x.pixels(w);
            paint_checks_ms.push_back(ms_since(last_paint_check));
            // Taken after the pixels were read, so a paint time includes the cost of the check
            // that saw it.
            const double now = ms_since(t0);
            if (std::isnan(out.qr_ms) && px.qr_dark >= kQrDarkPixels) out.qr_ms = now;
            if (std::isnan(out.paint_ms) && px.painted >= kPaintedPixels) {
                out.paint_ms = now;
                settle_until = Clock::now() + kSettleWatch;
            }
            if (!std::isnan(out.paint_ms)) {
                counts.emplace_back(now, px.painted);
                if (Clock::now() >= settle_until && (!want_qr || !std::isnan(out.qr_ms))) break;
            }
        }
        std::this_thread::sleep_for(kMapPoll);
    }
    if (!counts.empty()) {
        // The last sample is the settled picture and the first to reach 95 % of it gives the drawn
        // time. With counts 60, 900, 980 and 1000 the limit is 950, so the time of the 980 sample
        // is used, while paint_ms is that of the 60.
        const double settled = static_cast<double>(counts.back().second);
        for (const auto& [t, n] : counts)
            if (static_cast<double>(n) >= kDrawnShare * settled) {
                out.drawn_ms = t;
                break;
            }
    }
    return out;
}

// --- The cases, and what each run records.
struct Subject {
    std::string label, path, title;
    // Turns on what only the app has: the roster saved before the start, the tray and the QR.
    bool is_app;
};

using Sample = std::map<std::string, double>;

void run_cli(const std::string& cli, const std::string& roster_json) {
    // The roster is placed inside a JSON string, so any quotes in it must arrive already escaped
    // as \". "[]" gives {"json":"[]"}.
    const std::string args = "{\"json\":\"" + roster_json + "\"}";
    const pid_t pid = fork();
    if (pid == 0) {
        // Keeps the tool's output out of the bench's own report on standard output.
        if (FILE* null = std::fopen("/dev/null", "w")) dup2(fileno(null), 1);
        execl(cli.c_str(), cli.c_str(), "invoke", "roster_save", args.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    // The save must be complete before the caller starts the app. A tool that could not be run
    // exits with 127 and ends the bench through the exception below.
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("zilt-cli roster_save failed");
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Shown at start: the app with nothing paired, the baseline without --hidden.
Sample shown_start(const Subject& s, const std::string& cli, XDisplay& x, TrayWatcher& tray,
                   int settle_ms) {
    // Needed on every run, because hotkey() leaves a paired phone in the roster and the wait below
    // expects the pairing QR.
    if (s.is_app) run_cli(cli, "[]");
    Clock::time_point t0;
    Program p({s.path}, t0);
    tray.arm(t0);
    const Shown shown = wait_shown(
        x, [&] { return x.find(s.title, p.pid()); }, t0, 30000, s.is_app);
    Sample out{{"start_map_ms", shown.map_ms},
               {"start_paint_ms", shown.paint_ms},
               {"start_drawn_ms", shown.drawn_ms}};
    if (s.is_app) out["start_qr_ms"] = shown.qr_ms;
    if (s.is_app) {
        // The tray item may register later than the window paints, so it gets up to 10 s more
        // before it is recorded as missing.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (std::isnan(tray.registered_ms()) && Clock::now() < deadline) sleep_ms(1);
        out["tray_ms"] = tray.registered_ms();
        out["started_line_ms"] = p.line_ms("started");
    }
    if (std::isnan(shown.paint_ms))
        std::fprintf(stderr, "%s never painted; its stderr:\n%s", s.label.c_str(),
                     p.err_text().c_str());
    sleep_ms(settle_ms);
    // Read while the program still runs, after the settle time; once stop() has returned there is
    // no process tree left to measure.
    const auto pss = pss_mb(p.pid());
    out["pss_start_shown_mb"] = pss.count("total") ? pss.at("total") : kNone;
    p.stop();
    return out;
}

// Hidden at start, then shown by Ctrl+Alt+F sent with xdotool.
Sample hotkey(const Subject& s, const std::string& cli, XDisplay& x, int settle_ms) {
    // A paired phone: the page finds its master and the hotkey opens the request screen.
    if (s.is_app)
        run_cli(cli, R"([{\"sessionId\":\"s\",\"role\":\"master\",\"label\":\"My phone\",)"
                     R"(\"deviceId\":\"d\",\"publicKey\":\"p\"}])");
    Clock::time_point t0;
    std::vector<std::string> argv{s.path};
    // Only the baseline needs the flag; the app is started the same way as in shown_start().
    if (!s.is_app) argv.push_back("--hidden");
    Program p(argv, t0);
    Window w = 0;
    while (!w && ms_since(t0) < 30000) {
        w = x.find(s.title, p.pid());
        sleep_ms(5);
    }
    sleep_ms(2 * settle_ms);  // the page loads and the hotkey is grabbed while hidden
    Sample out;
    // 1 only if the window exists and is not mapped. A missing window also gives 0.
    out["hidden_at_start"] = w && !x.viewable(w) ? 1 : 0;
    auto pss = pss_mb(p.pid());
    for (const auto& [name, mb] : pss) out["pss_hidden_" + name + "_mb"] = mb;

    // Taken before xdotool is started, so the hotkey figures include its start-up, equally for
    // every subject.
    const auto press = Clock::now();
    const pid_t xdotool = fork();
    if (xdotool == 0) {
        execlp("xdotool", "xdotool", "key", "ctrl+alt+f", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The window is already known, so the lookup is constant. If it was never found it stays 0,
    // and the wait runs out after 10 s with no times.
    const Shown shown = wait_shown(
        x, [&] { return w; }, press, 10000);
    // Reaped here so that the waitpid(-1) loop in stop() has only the program's own tree to deal
    // with.
    waitpid(xdotool, nullptr, 0);
    out["key_map_ms"] = shown.map_ms;
    out["key_paint_ms"] = shown.paint_ms;
    out["key_drawn_ms"] = shown.drawn_ms;
    out["key_showed_qr"] = std::isnan(shown.qr_ms) ? 0 : 1;  // the pairing screen instead
    sleep_ms(settle_ms);
    pss = pss_mb(p.pid());
    for (const auto& [name, mb] : pss) out["pss_shown_" + name + "_mb"] = mb;
    p.stop();
    return out;
}

double median(std::vector<double> v) {
    // NaN has no place in an ordering, so it must go before the sort. {3, NaN, 1, 2} gives 2 and
    // {1, 2, 3, 4} gives 2.5.
    v.erase(std::remove_if(v.begin(), v.end(), [](double d) { return std::isnan(d); }), v.end());
    if (v.empty()) return kNone;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return kNone;
    std::sort(v.begin(), v.end());
    // Takes an existing value, rounding the position down: for 10 values and q = 0.9, 8.1 becomes
    // index 8. NaN is not filtered here, so the list must hold none.
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

std::string fmt(double v, int digits = 0) {
    if (std::isnan(v)) return "n/a";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    std::string app, before, baseline, cli;
    int rounds = 7, settle_ms = 2000;
    // Reads name and value in pairs. Unknown names are skipped, and so is a last argument without
    // a value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--app")
            app = v;
        else if (k == "--app-before")
            before = v;
        else if (k == "--baseline")
            baseline = v;
        else if (k == "--cli")
            cli = v;
        else if (k == "--rounds")
            rounds = std::stoi(v);
        else if (k == "--settle-ms")
            settle_ms = std::stoi(v);
    }
    if (app.empty() || baseline.empty() || cli.empty() || !std::getenv("DISPLAY")) {
        std::fprintf(
            stderr,
            "usage (inside scripts/with-session.sh): %s --app zilt-desktop --baseline "
            "desktop_baseline "
            "--cli zilt-cli [--app-before OLD_ZILT_DESKTOP] [--rounds N] [--settle-ms MS]\n",
            argv[0]);
        return 2;
    }
    // Must be set before the first program starts: orphaned helpers are then handed to the bench,
    // where stop() can wait for them and descendants() can find them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    TrayWatcher tray;
    if (!tray.ready()) {
        std::fputs("cannot own org.kde.StatusNotifierWatcher on the session bus\n", stderr);
        return 1;
    }
    XDisplay x;
    // An earlier build of the app, when given, runs in the same rounds: a
    // change's before and after side by side, under the same conditions.
    std::vector<Subject> subjects{{"app", app, "Zilt Security", true},
                                  {"baseline", baseline, "Desktop baseline", false}};
    if (!before.empty())
        subjects.insert(subjects.begin(), {"before", before, "Zilt Security", true});

    std::printf("load average before: %s\n", load_average().c_str());
    // One untimed pass warms the page cache for both.
    for (const auto& s : subjects) shown_start(s, cli, x, tray, 0);

    std::map<std::string, std::map<std::string, std::vector<double>>>
        samples;  // subject -> metric -> runs
    // Every subject runs once per round, so a slow change in the machine's load touches all of
    // them and not just the one measured last.
    for (int r = 0; r < rounds; ++r) {
        for (const auto& s : subjects) {
            Sample a = shown_start(s, cli, x, tray, settle_ms);
            Sample b = hotkey(s, cli, x, settle_ms);
            // The two cases use different metric names, so nothing is lost in the merge; insert()
            // would keep the first value on a clash.
            a.insert(b.begin(), b.end());
            std::printf("round %d %-8s", r + 1, s.label.c_str());
            for (const auto& [k, v] : a) {
                samples[s.label][k].push_back(v);
                std::printf(" %s=%s", k.c_str(), fmt(v, 1).c_str());
            }
            std::printf("  (load %s)\n", load_average().c_str());
            std::fflush(stdout);
        }
    }
    std::printf("load average after: %s\n\n", load_average().c_str());

    auto med = [&](const std::string& who, const std::string& k) {
        // A metric that was never recorded gives NaN and so "n/a", as with the tray and QR times
        // of the baseline.
        return samples[who].count(k) ? median(samples[who][k]) : kNone;
    };
    struct Row {
        const char *title, *key, *baseline_key = nullptr;  // the baseline's figure, if another
    };
    // The keys must match the names that shown_start() and hotkey() build; one that matches
    // nothing would print "n/a" and raise no error.
    const Row rows[] = {
        {"start → \"started\" line on stderr (ms)", "started_line_ms"},
        {"start → tray registered with the host (ms)", "tray_ms"},
        {"start → window mapped (ms)", "start_map_ms"},
        {"start → first paint of the page (ms)", "start_paint_ms"},
        {"start → page drawn (ms)", "start_drawn_ms"},
        {"start → the pairing QR on screen (ms; baseline: page drawn)", "start_qr_ms",
         "start_drawn_ms"},
        {"hotkey → window mapped (ms)", "key_map_ms"},
        {"hotkey → page pixels on screen (ms)", "key_paint_ms"},
        {"hotkey → page drawn (ms)", "key_drawn_ms"},
        {"PSS hidden, total (MB)", "pss_hidden_total_mb"},
        {"PSS hidden, main process (MB)", "pss_hidden_main_mb"},
        {"PSS hidden, WebKitWebProcess (MB)", "pss_hidden_WebKitWebProces_mb"},
        {"PSS hidden, WebKitNetworkProcess (MB)", "pss_hidden_WebKitNetworkPr_mb"},
        {"PSS shown after the hotkey, total (MB)", "pss_shown_total_mb"},
        {"PSS shown after the hotkey, main process (MB)", "pss_shown_main_mb"},
        {"PSS shown after the hotkey, WebKitWebProcess (MB)", "pss_shown_WebKitWebProces_mb"},
        {"PSS shown after the hotkey, WebKitNetworkProcess (MB)", "pss_shown_WebKitNetworkPr_mb"},
        {"PSS shown at start (MB)", "pss_start_shown_mb"},
    };
    const bool with_before = !before.empty();
    std::printf(with_before
                    ? "| measure | before | zilt-desktop | baseline | before ratio | ratio |\n"
                      "|---|---:|---:|---:|---:|---:|\n"
                    : "| measure | zilt-desktop | baseline | ratio |\n|---|---:|---:|---:|\n");
    const auto ratio = [](double a, double b) {
        // 300 against 200 gives "1.50×"; below 1 means the first figure is the smaller. A missing
        // or zero figure gives a dash.
        return std::isnan(a) || std::isnan(b) || b == 0 ? std::string("–") : fmt(a / b, 2) + "×";
    };
    for (const auto& [title, key, baseline_key] : rows) {
        const double a = med("app", key), b = med("baseline", baseline_key ? baseline_key : key);
        const int digits = std::strstr(key, "pss_") != nullptr ? 1 : 0;
        if (with_before) {
            // Its ratio is also taken against the baseline, so the two ratio columns can be
            // compared directly.
            const double o = med("before", key);
            std::printf("| %s | %s | %s | %s | %s | %s |\n", title, fmt(o, digits).c_str(),
                        fmt(a, digits).c_str(), fmt(b, digits).c_str(), ratio(o, b).c_str(),
                        ratio(a, b).c_str());
        } else {
            std::printf("| %s | %s | %s | %s |\n", title, fmt(a, digits).c_str(),
                        fmt(b, digits).c_str(), ratio(a, b).c_str());
        }
    }
    // These figures pool all subjects and both cases, the untimed warm-up pass included, as the
    // two lists are filled by every wait_shown() call.
    std::printf(
        "\npolling: map state checked every %s ms (median gap, p90 %s ms); a paint check (one "
        "XGetImage of the window) every %d ms took %s ms (median, p90 %s ms)\n",
        fmt(median(map_gaps_ms), 2).c_str(), fmt(percentile(map_gaps_ms, 0.9), 2).c_str(),
        static_cast<int>(kPaintPoll.count() / 1000), fmt(median(paint_checks_ms), 2).c_str(),
        fmt(percentile(paint_checks_ms, 0.9), 2).c_str());
    // Both lists hold exactly 0 or 1 for each hotkey run, so counting the values equal to 1.0 is
    // exact.
    const auto hidden = samples["app"]["hidden_at_start"];
    const auto qr = samples["app"]["key_showed_qr"];
    std::printf(
        "\n%d rounds; app hidden at start in %ld of %zu hotkey runs, the pairing QR after the "
        "hotkey in %ld\n",
        rounds, std::count(hidden.begin(), hidden.end(), 1.0), hidden.size(),
        std::count(qr.begin(), qr.end(), 1.0));
    return 0;
}
