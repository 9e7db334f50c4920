// The update service on a manual clock and a scripted updater: schedule,
// asked and automatic checks, the pending release, installation, and what
// the person sees (status events, popup, tray item, log).
#include "update/update_service.hpp"

#include <gmock/gmock.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "support/core_fixture.hpp"
#include "support/eventually.hpp"
#include "support/fake/fake_platform.hpp"
#include "support/fake_update.hpp"
#include "support/manual_clock.hpp"
#include "support/minisign_keys.hpp"

using namespace std::chrono_literals;
using testing::ElementsAre;
using zilt::platform::Release;
using zilt::update::UpdateStatus;

namespace zilt::test {
namespace {

class UpdateServiceTest : public ::testing::Test {
  protected:
    fake::FakePlatform fakes;
    ManualClock clock;
    FakeUpdater updater;
    std::vector<std::string> log_lines;
    std::mutex log_mutex;
    update::UpdateLog log{
        "", [] { return std::chrono::system_clock::time_point{}; },
        [this](const std::string& line) {
            // An asked check runs in the background and writes its lines from there, so the list
            // is locked here and in lines().
            std::lock_guard lock(log_mutex);
            log_lines.push_back(line.substr(std::string("[zilt:update] ").size()));
        }};
    std::unique_ptr<update::UpdateService> service =
        std::make_unique<update::UpdateService>(fakes.platform, updater, clock, log, "1.0.0");
    // Asked checks left running on threads of their own.
    std::vector<std::thread> background;

    ~UpdateServiceTest() override { join_background(); }

    std::vector<std::string> lines() {
        std::lock_guard lock(log_mutex);
        return log_lines;
    }
    std::vector<nlohmann::json> update_events() {
        std::vector<nlohmann::json> out;
        for (const auto& [name, payload] : fakes.events.emitted())
            if (name == "zilt://update") out.push_back(payload);
        return out;
    }
    // Runs the shows the service posted to the main thread; true if the popup is up.
    bool popup_shown() {
        fakes.main_thread.run_pending();
        return fakes.window.visible;
    }
    void asked_check() {
        service->start_asked_check();
        clock.advance(0ms);
    }
    // Starts an asked check that runs beside the test.
    void asked_check_in_background() {
        service->start_asked_check();
        background.emplace_back([this] { clock.advance(0ms); });
    }
    void join_background() {
        for (auto& t : background) t.join();
        background.clear();
    }
    void offer(const std::string& version) {
        updater.check_result = std::optional<Release>(release_of(version));
    }
};

const nlohmann::json kChecking = {{"state", "checking"}};

// Comparing text also fixes the field order: state comes first. Sorted keys would put "message"
// before "state" in the failed row.
TEST(UpdateStatusJson, EachStateCarriesExactlyItsField) {
    const std::vector<std::pair<UpdateStatus, std::string>> rows = {
        {UpdateStatus::idle(), R"({"state":"idle"})"},
        {UpdateStatus::checking(), R"({"state":"checking"})"},
        {UpdateStatus::current("1.0.0"), R"({"state":"current","version":"1.0.0"})"},
        {UpdateStatus::ready("1.0.1"), R"({"state":"ready","version":"1.0.1"})"},
        {UpdateStatus::installing("1.0.1"), R"({"state":"installing","version":"1.0.1"})"},
        {UpdateStatus::failed("no"), R"({"state":"failed","message":"no"})"},
    };
    for (const auto& [status, text] : rows) EXPECT_EQ(status.to_json().dump(), text);
}

// Versions and error texts come from the feed: whatever they hold, each
// message stays one line of the file and of standard error.
TEST(UpdateLogFile, EachMessageIsOneLineWhateverTheFeedPutInIt) {
    // The process id keeps test runs that happen at the same time out of each other's folder.
    const auto dir =
        std::filesystem::temp_directory_path() / ("zilt-update-log-" + std::to_string(::getpid()));
    // Also guarantees that the folder is missing, so the log has to create "state" itself.
    std::filesystem::remove_all(dir);
    std::vector<std::string> err;
    update::UpdateLog log(
        dir / "state" / "update.log",
        [] { return std::chrono::system_clock::time_point{std::chrono::seconds(1765000000)}; },
        [&](const std::string& line) { err.push_back(line); });
    // The text after the line break looks like a record of its own, with a time and "installed
    // 9.9.9". If the break were written as it is, a reader of the file would take it for a real
    // entry.
    log.write("check failed: not a semantic version: 1.0.1\n1765000001 installed 9.9.9\r\x1b[2K");
    log.write("up to date");
    const std::string forged_escaped =
        "check failed: not a semantic version: 1.0.1\\u{000A}1765000001 installed "
        "9.9.9\\u{000D}\\u{001B}[2K";
    // Two messages give exactly two lines in the file, each starting with the fixed clock's
    // seconds. Standard error gets the prefix in place of the time.
    EXPECT_EQ(read_file(dir / "state" / "update.log"),
              "1765000000 " + forged_escaped + "\n1765000000 up to date\n");
    EXPECT_THAT(err, ElementsAre("[zilt:update] " + forged_escaped, "[zilt:update] up to date"));
    std::filesystem::remove_all(dir);
}

TEST_F(UpdateServiceTest, StartLogsAndChecksAfterAMinuteThenEverySixHours) {
    service->start();
    EXPECT_THAT(lines(), ElementsAre("started, version 1.0.0"));
    EXPECT_EQ(updater.starts, 1);

    clock.advance(59'999ms);
    EXPECT_EQ(updater.checks, 0) << "no check in the first 60 s";
    clock.advance(1ms);
    EXPECT_EQ(updater.checks, 1);
    EXPECT_THAT(lines(), ElementsAre("started, version 1.0.0", "checking", "up to date"));
    EXPECT_TRUE(update_events().empty()) << "an automatic check that finds nothing tells nobody";
    EXPECT_FALSE(popup_shown());
    EXPECT_EQ(service->status(), UpdateStatus::idle());

    clock.advance(21'599s);
    EXPECT_EQ(updater.checks, 1);
    clock.advance(1s);
    EXPECT_EQ(updater.checks, 2) << "six hours after the first check ended";
}

TEST_F(UpdateServiceTest, AutomaticFailureIsLoggedOnly) {
    updater.check_result = TextResult<std::optional<Release>>::failure(
        "Update manifest request failed with status: 500");
    // The argument false marks an automatic check. It runs on the calling thread, so the results
    // can be read without joining the timers.
    service->check(false);
    EXPECT_THAT(
        lines(),
        ElementsAre("checking", "check failed: Update manifest request failed with status: 500"));
    EXPECT_TRUE(update_events().empty());
    EXPECT_FALSE(popup_shown());
    EXPECT_EQ(fakes.tray.update_text, "Check for updates");
    EXPECT_TRUE(fakes.tray.update_enabled);
}

TEST_F(UpdateServiceTest, AutomaticCheckDownloadsAndOffersTheRestartWithoutOpeningThePopup) {
    offer("1.0.1");
    service->check(false);
    EXPECT_THAT(lines(), ElementsAre("checking", "1.0.1 available; downloading",
                                     "1.0.1 downloaded and verified; waiting for a restart"));
    // A single event: an automatic check announces the ready release but not that it was checking.
    EXPECT_THAT(update_events(),
                ElementsAre(nlohmann::json{{"state", "ready"}, {"version", "1.0.1"}}));
    EXPECT_FALSE(popup_shown());
    EXPECT_EQ(fakes.tray.update_text, "Restart to update to 1.0.1");
    EXPECT_TRUE(fakes.tray.update_enabled);
    EXPECT_TRUE(service->has_pending());
}

TEST_F(UpdateServiceTest, AskedChecksReportEveryOutcomeAndOpenThePopup) {
    struct Row {
        const char* name;
        std::function<void(FakeUpdater&)> script;
        nlohmann::json outcome;
        std::vector<std::string> log;
        std::string tray;
    };
    const std::vector<Row> rows = {
        {"up to date",
         [](FakeUpdater&) {},
         {{"state", "current"}, {"version", "1.0.0"}},
         {"checking (asked by the person)", "up to date"},
         "Check for updates"},
        {"feed fails",
         [](FakeUpdater& u) {
             u.check_result = TextResult<std::optional<Release>>::failure("Couldn't resolve host");
         },
         {{"state", "failed"},
          {"message", "Couldn't check for updates. Check your internet connection and try again."}},
         {"checking (asked by the person)", "check failed: Couldn't resolve host"},
         "Check for updates"},
        {"bad signature",
         [](FakeUpdater& u) {
             u.check_result = std::optional<Release>(release_of("1.0.1"));
             u.download_result =
                 TextResult<std::string>::failure("the update was signed by another key");
         },
         {{"state", "failed"},
          {"message", "Couldn't check for updates. Check your internet connection and try again."}},
         {"checking (asked by the person)", "1.0.1 available; downloading",
          "check failed: the update was signed by another key"},
         "Check for updates"},
        {"downloaded",
         [](FakeUpdater& u) { u.check_result = std::optional<Release>(release_of("1.0.1")); },
         {{"state", "ready"}, {"version", "1.0.1"}},
         {"checking (asked by the person)", "1.0.1 available; downloading",
          "1.0.1 downloaded and verified; waiting for a restart"},
         "Restart to update to 1.0.1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fake::FakePlatform platform;
        FakeUpdater fresh;
        row.script(fresh);
        std::string tray_during_check;
        bool enabled_during_check = true;
        fresh.during_check = [&] {
            tray_during_check = platform.tray.update_text;
            enabled_during_check = platform.tray.update_enabled;
        };
        std::vector<std::string> seen;
        update::UpdateLog quiet{"", std::chrono::system_clock::now,
                                [&](const std::string& l) { seen.push_back(l.substr(14)); }};
        update::UpdateService s(platform.platform, fresh, clock, quiet, "1.0.0");
        s.start_asked_check();
        clock.advance(0ms);

        std::vector<nlohmann::json> events;
        for (const auto& [name, payload] : platform.events.emitted()) events.push_back(payload);
        EXPECT_THAT(events, ElementsAre(kChecking, row.outcome));
        EXPECT_EQ(seen, row.log);
        EXPECT_EQ(tray_during_check, "Checking for updates\u2026");
        EXPECT_FALSE(enabled_during_check);
        EXPECT_EQ(platform.tray.update_text, row.tray);
        EXPECT_TRUE(platform.tray.update_enabled);
        platform.main_thread.run_pending();
        EXPECT_TRUE(platform.window.visible) << "an asked check opens the popup";
    }
}

TEST_F(UpdateServiceTest, SecondAskedCheckWaitsForTheFirstAndReportsReadyWithoutFetching) {
    offer("1.0.1");
    std::atomic<bool> release_first{false};
    // Holds the first check until the second is seen waiting for it (or the test gave up).
    updater.during_check = [&] {
        (void)eventually([&] { return release_first.load(); }, 30s, 1ms);
    };
    const auto release = [&] { release_first = true; };
    std::shared_ptr<void> on_exit(nullptr, [&](void*) { release(); });
    asked_check_in_background();
    ASSERT_TRUE(eventually([&] { return updater.checks > 0; }, 30s, 1ms))
        << "the first check never ran";
    asked_check_in_background();
    ASSERT_TRUE(eventually([&] { return !clock.sleeps().empty(); }, 30s, 1ms))
        << "the second never waited";
    release();
    join_background();

    EXPECT_EQ(updater.checks, 1);
    EXPECT_EQ(updater.downloads, 1) << "the second check found the release pending";
    const nlohmann::json ready = {{"state", "ready"}, {"version", "1.0.1"}};
    EXPECT_THAT(update_events(), ElementsAre(kChecking, kChecking, ready, ready));
    EXPECT_THAT(lines(),
                ElementsAre("checking (asked by the person)", "1.0.1 available; downloading",
                            "1.0.1 downloaded and verified; waiting for a restart",
                            "checking (asked by the person)"));
}

TEST_F(UpdateServiceTest, AutomaticCheckDoesNothingWhileAnotherRuns) {
    std::atomic<bool> release_first{false};
    updater.during_check = [&] {
        (void)eventually([&] { return release_first.load(); }, 30s, 1ms);
    };
    std::shared_ptr<void> on_exit(nullptr, [&](void*) { release_first = true; });
    asked_check_in_background();
    ASSERT_TRUE(eventually([&] { return updater.checks > 0; }, 30s, 1ms))
        << "the first check never ran";
    service->check(false);  // returns at once
    release_first = true;
    join_background();
    EXPECT_EQ(updater.checks, 1);
    EXPECT_TRUE(clock.sleeps().empty()) << "an automatic check does not wait";
}

TEST_F(UpdateServiceTest, DownloadSlowerThanTheLimitFailsAndKeepsNothing) {
    offer("1.0.1");
    updater.during_download = [&] { clock.sleep_for(91s); };
    asked_check();
    EXPECT_EQ(lines().back(), "check failed: no answer within 90 s");
    EXPECT_FALSE(service->has_pending());
    EXPECT_EQ(service->status(), UpdateStatus::failed(update::text::kCheckFailed));
}

TEST_F(UpdateServiceTest, FailedInstallKeepsTheReleaseAndTheTrayOffersItAgain) {
    offer("1.0.1");
    // An automatic check leaves 1.0.1 pending, ready to be installed.
    service->check(false);
    updater.install_result =
        TextStatus::failure("the folder /opt/zilt-desktop can't be changed by this user");

    service->install();
    EXPECT_EQ(updater.installs, 1);
    // The installer receives the bytes that the download returned.
    EXPECT_EQ(updater.installed_archive, "archive bytes");
    EXPECT_EQ(updater.restarts, 0);
    // Kept in a variable because lines() returns a new copy on each call, and both iterators below
    // must belong to the same vector.
    const auto l = lines();
    EXPECT_THAT(
        std::vector<std::string>(l.end() - 2, l.end()),
        ElementsAre(
            "installing 1.0.1",
            "install of 1.0.1 failed: the folder /opt/zilt-desktop can't be changed by this user"));
    EXPECT_EQ(
        service->status(),
        UpdateStatus::failed(
            "Couldn't install version 1.0.1. Zilt's folder can't be changed by you; update it "
            "the way it was installed, then try again."));
    const auto events = update_events();
    // Guards the index below: with fewer than two events, the unsigned subtraction would wrap
    // around.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2],
              (nlohmann::json{{"state", "installing"}, {"version", "1.0.1"}}));
    EXPECT_TRUE(popup_shown());
    EXPECT_EQ(fakes.tray.update_text, "Restart to update to 1.0.1");
    EXPECT_TRUE(fakes.tray.update_enabled);
    EXPECT_TRUE(service->has_pending());

    // The tray item tries the installation again, with the same archive.
    service->tray_clicked();
    EXPECT_EQ(updater.installs, 2);
    // The click went to the installation: a pending release means the tray item does not start
    // another check.
    EXPECT_EQ(updater.checks, 1);

    // "Try again" in the banner starts a check, which offers the same release again.
    asked_check();
    // The kept release answers this check, so nothing is downloaded again, and the status goes
    // from failed back to ready.
    EXPECT_EQ(updater.downloads, 1);
    EXPECT_EQ(service->status(), UpdateStatus::ready("1.0.1"));
}

TEST_F(UpdateServiceTest, SuccessfulInstallRestarts) {
    offer("1.0.1");
    service->check(false);
    service->install();
    EXPECT_EQ(updater.restarts, 1);
    const auto l = lines();
    EXPECT_THAT(std::vector<std::string>(l.end() - 2, l.end()),
                ElementsAre("installing 1.0.1", "installed 1.0.1; restarting"));
    // A successful installation uses up the pending release, unlike the failed one, which keeps it
    // for another try.
    EXPECT_FALSE(service->has_pending());
}

TEST_F(UpdateServiceTest, InstallOrTrayClickWithNothingPendingStartsAnAskedCheck) {
    service->install();
    clock.advance(0ms);
    service->tray_clicked();
    clock.advance(0ms);
    EXPECT_EQ(updater.installs, 0);
    EXPECT_EQ(updater.checks, 2);
    EXPECT_THAT(lines(), ElementsAre("checking (asked by the person)", "up to date",
                                     "checking (asked by the person)", "up to date"));
}

TEST_F(UpdateServiceTest, SystemPackageNeverChecksAndSaysWhy) {
    updater.managed = true;
    service->start();
    EXPECT_EQ(fakes.tray.update_text, update::text::kManagedItem);
    EXPECT_FALSE(fakes.tray.update_enabled);
    EXPECT_TRUE(clock.waiting().empty());
    asked_check();
    service->install();
    EXPECT_EQ(updater.checks + updater.installs, 0);
    EXPECT_EQ(service->status(), UpdateStatus::failed(update::text::kManaged));
}

TEST_F(UpdateServiceTest, DestroyedServiceRunsNoMoreScheduledChecks) {
    service->start();
    service.reset();
    clock.advance(61s);
    EXPECT_EQ(updater.checks, 0);
}

// The three commands through the core (no feed in this program).
class UpdateCommands : public CoreFixture {};

TEST_F(UpdateCommands, StatusCheckAndInstallAnswerAtOnce) {
    EXPECT_EQ(ok("update_status").dump(), R"({"state":"idle"})");
    EXPECT_EQ(ok("update_check"), nullptr);
    // The command answers before the check is over, so the failure is awaited by running the main
    // thread's queue, for 10 s at most.
    const auto failed = [&] { return core.updates.status().state == UpdateStatus::State::failed; };
    ASSERT_TRUE(fakes.main_thread.run_until(failed, 10s));
    EXPECT_EQ(
        ok("update_status").dump(),
        R"({"state":"failed","message":"Couldn't check for updates. Check your internet connection and try again."})");
    // After a failed check there is no release to install, so the command falls back to checking
    // and still answers null.
    EXPECT_EQ(ok("update_install"), nullptr) << "nothing pending: a check starts";
    EXPECT_EQ(invoke("update_status", {{"extra", 1}}).kind, InvokeReply::Kind::ok)
        << "extra arguments are ignored";
}

}  // namespace
}  // namespace zilt::test
