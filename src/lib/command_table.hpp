#pragma once
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/task_runtime.hpp"
#include "lib/command_error.hpp"
#include "platform/shell/command_seam.hpp"
#include "platform/shell/main_thread.hpp"

namespace zilt {

using ordered_json = nlohmann::ordered_json;

// Where a command runs: on the main thread; as a task that may overlap others
// (network calls); or on the serial lane, off the main thread but one at a
// time in the order invoked (keychain work, which can block for seconds).
enum class Runs { main, task, serial };

using platform::InvokeReply;

// A bad or missing argument: answered as plain text, not as a CommandError.
class ArgumentError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads named arguments with their exact JSON type; nothing is converted.
class ArgReader {
  public:
    ArgReader(const std::string& command, const nlohmann::json& args)
        : command_(command), args_(args) {}
    std::string text(const char* key) const;
    std::uint64_t unsigned_int(const char* key) const;
    bool boolean(const char* key) const;
    const nlohmann::json& object(const char* key) const;
    const nlohmann::json& any(const char* key) const;
    // For optional arguments: whether the caller passed one.
    bool has(const char* key) const;

  private:
    const nlohmann::json& require(const char* key) const;
    [[noreturn]] void fail(const char* key, const char* expected) const;
    const std::string& command_;
    const nlohmann::json& args_;
};

using CommandJob = std::function<CmdResult<ordered_json>()>;
// Reads the arguments (throwing ArgumentError) and returns the work to run.
using CommandBinder = std::function<CommandJob(const ArgReader&)>;

// A command whose work moves between the serial lane (keychain) and the main
// thread (window, hotkeys, clipboard), so that neither waits on the other. Its
// steps hand the result to `CommandDone` once, from any thread.
using CommandDone = std::function<void(CmdResult<ordered_json>)>;
using StagedJob = std::function<void(const CommandDone&)>;
using StagedBinder = std::function<StagedJob(const ArgReader&)>;

class CommandTable {
  public:
    CommandTable(platform::MainThread& main_thread, TaskRuntime& tasks)
        : main_thread_(main_thread), tasks_(tasks) {}

    void add(const std::string& name, Runs runs, CommandBinder binder);
    // `first` (main or serial) is where the job starts; it moves on with then_main/then_serial.
    void add_staged(const std::string& name, Runs first, StagedBinder binder);
    // The next step of a staged command, posted behind what is queued there;
    // an exception in it ends the command with an error.
    void then_main(const CommandDone& done, std::function<void()> step);
    void then_serial(const CommandDone& done, std::function<void()> step);
    // Must be called on the main thread. Main commands reply before returning;
    // task and serial commands reply later, on the main thread.
    void invoke(const std::string& name, const nlohmann::json& args,
                std::function<void(InvokeReply)> reply);
    std::vector<std::string> names() const;

  private:
    struct Entry {
        Runs runs;
        CommandBinder binder;
        StagedBinder staged;
    };
    void start_staged(const Entry& entry, StagedJob job, std::function<void(InvokeReply)> reply);
    platform::MainThread& main_thread_;
    TaskRuntime& tasks_;
    std::map<std::string, Entry> commands_;
};

}  // namespace zilt
