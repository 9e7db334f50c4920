// The first hotkey source that works: missing and failing sources are passed
// over for good, one that only refuses the key keeps its place.
#include "platform/hotkey/hotkey_chooser.hpp"

#include <gmock/gmock.h>

#include <optional>
#include <utility>

using namespace zilt;
using platform::HotkeyChooser;
using platform::HotkeySource;

namespace {

const Accelerator kCtrlAltF{kCtrl | kAlt, "F", "f"};
const Accelerator kCtrlAltBackslash{kCtrl | kAlt, "Backslash", "backslash"};

// A source scripted by its row: missing, failing, refusing some keys.
class ScriptedSource : public HotkeySource {
  public:
    ScriptedSource(const char* name, bool present, std::string fails_with = {},
                   std::vector<std::string> refused = {})
        : name_(name),
          present_(present),
          fails_with_(std::move(fails_with)),
          refused_(std::move(refused)) {}
    const char* name() const override { return name_; }
    // With `later`, probes and grabs wait for answer(), as a portal's do.
    void probe(std::function<void(bool)> done) override {
        if (!later) return done(present_);
        pending = [this, done] { done(present_); };
    }
    void release_all() override { held.clear(); }
    void grab_async(const Accelerator& accel, std::function<void()>,
                    std::function<void(bool)> done) override {
        if (!later) return done(take(accel));
        pending = [this, accel, done] { done(take(accel)); };
    }
    // Answers what waits, and what that answer asks next.
    void answer() {
        while (auto p = std::exchange(pending, nullptr)) p();
    }
    std::string fault() const override { return fails_with_; }
    platform::HotkeyStatus status() const override {
        platform::HotkeyStatus s;
        s.trigger = "bound " + held;
        return s;
    }

    std::string held;
    int grabs = 0;
    bool later = false;
    std::function<void()> pending;

  private:
    bool take(const Accelerator& accel) {
        ++grabs;
        if (!fails_with_.empty()) return false;
        for (const auto& key : refused_)
            if (key == accel.key) return false;
        held = accel.key;
        return true;
    }

    const char* name_;
    bool present_;
    std::string fails_with_;
    std::vector<std::string> refused_;
};

struct Chooser {
    // Pointers in the order the sources were given, without ownership: they hold only while the
    // chooser keeps its sources.
    std::vector<ScriptedSource*> seen;
    std::unique_ptr<HotkeyChooser> chooser;
};

Chooser make(std::vector<std::unique_ptr<ScriptedSource>> sources) {
    Chooser c;
    // A vector of pointers to the derived class does not convert to one of pointers to the base,
    // so the elements are moved over one by one.
    std::vector<std::unique_ptr<HotkeySource>> owned;
    for (auto& s : sources) {
        // The address is taken before the move, which leaves s null.
        c.seen.push_back(s.get());
        owned.push_back(std::move(s));
    }
    c.chooser = std::make_unique<HotkeyChooser>(std::move(owned));
    return c;
}

// The outcome of a grab through sources that answer at once.
bool grab(HotkeyChooser& chooser, const Accelerator& accel) {
    std::optional<bool> bound;
    chooser.grab_async(
        accel, [] {}, [&](bool b) { bound = b; });
    EXPECT_TRUE(bound.has_value()) << "sources that answer at once answer the grab at once";
    return bound.value_or(false);
}

}  // namespace

// Through sources that answer later (as the portal does) and at once, a
// grab ends alike.
TEST(HotkeyChooser, TakesTheFirstSourceThatWorks) {
    struct Row {
        const char* name;
        std::vector<ScriptedSource> sources;
        bool bound;
        const char* source;  // who holds the key afterwards
        const char* fault;   // what Settings is told when nothing took the key
    };
    const std::vector<Row> rows = {
        {"the first works", {{"a", true}, {"b", true}}, true, "a", ""},
        {"the first is missing", {{"a", false}, {"b", true}}, true, "b", ""},
        {"the first fails", {{"a", true, "no answer"}, {"b", true}}, true, "b", ""},
        {"the first refuses the key: no other source is asked",
         {{"a", true, "", {"F"}}, {"b", true}},
         false,
         "",
         ""},
        {"none works: the failure is told",
         {{"a", false}, {"b", true, "error"}},
         false,
         "",
         "error"},
        {"all missing: this desktop has none", {{"a", false}, {"b", false}}, false, "", "none"},
        {"no sources", {}, false, "", "none"},
    };
    for (const bool later : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (later ? ", answered later" : ", at once"));
            std::vector<std::unique_ptr<ScriptedSource>> list;
            for (const auto& s : row.sources) {
                list.push_back(std::make_unique<ScriptedSource>(s));
                list.back()->later = later;
            }
            auto c = make(std::move(list));
            std::optional<bool> bound;
            c.chooser->grab_async(
                kCtrlAltF, [] {}, [&](bool b) { bound = b; });
            for (auto* s : c.seen) s->answer();
            ASSERT_TRUE(bound.has_value());
            EXPECT_EQ(*bound, row.bound);
            const auto status = c.chooser->status();
            EXPECT_EQ(status.source, row.source);
            EXPECT_EQ(status.fault, row.fault);
        }
    }
}

TEST(HotkeyChooser, AFailedSourceIsNotAskedAgainButARefusingOneIs) {
    std::vector<std::unique_ptr<ScriptedSource>> list;
    list.push_back(std::make_unique<ScriptedSource>("portal", true, "no answer"));
    list.push_back(
        std::make_unique<ScriptedSource>("kde", true, "", std::vector<std::string>{"F"}));
    auto c = make(std::move(list));
    ScriptedSource& portal = *c.seen[0];
    ScriptedSource& kde = *c.seen[1];

    // The key is refused by the second source: the caller's fallback goes to it.
    EXPECT_FALSE(grab(*c.chooser, kCtrlAltF));
    EXPECT_TRUE(grab(*c.chooser, kCtrlAltBackslash));
    EXPECT_EQ(portal.grabs, 1) << "a failed source is passed over for the rest of the run";
    EXPECT_EQ(c.chooser->status().fault, "");
    EXPECT_EQ(kde.grabs, 2);
    const auto status = c.chooser->status();
    EXPECT_EQ(status.source, "kde");
    EXPECT_EQ(status.trigger, "bound Backslash") << "the holder's own description";

    c.chooser->release_all();
    EXPECT_EQ(kde.held, "");
    EXPECT_EQ(c.chooser->status().source, "") << "released: nothing in use";
}

TEST(HotkeyChooser, WithEverySourcePassedOverTheLastFailureStaysTheReason) {
    std::vector<std::unique_ptr<ScriptedSource>> list;
    list.push_back(std::make_unique<ScriptedSource>("portal", true, "no answer in time"));
    auto c = make(std::move(list));
    EXPECT_FALSE(grab(*c.chooser, kCtrlAltF));
    EXPECT_FALSE(grab(*c.chooser, kCtrlAltBackslash)) << "the fallback finds none left";
    EXPECT_EQ(c.chooser->status().fault, "no answer in time")
        << "not \"none\": this desktop has a source, it failed";
}
