#include "lib/command_table.hpp"

#include <exception>
#include <memory>

namespace zilt {
namespace {

InvokeReply to_reply(CmdResult<ordered_json> r) {
    if (r) return {InvokeReply::Kind::ok, std::move(r).value()};
    return {InvokeReply::Kind::failed, r.error().to_json()};
}

// Runs `fn`; what it throws becomes the command's error.
template <typename F>
void guarded(const CommandDone& done, F&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        done(CmdResult<ordered_json>::failure(CommandError::other(e.what())));
    } catch (...) {
        done(CmdResult<ordered_json>::failure(CommandError::other("unexpected failure")));
    }
}

InvokeReply run_job(const CommandJob& job) {
    InvokeReply out;
    guarded([&out](CmdResult<ordered_json> r) { out = to_reply(std::move(r)); },
            [&] { out = to_reply(job()); });
    return out;
}

}  // namespace

const nlohmann::json& ArgReader::require(const char* key) const {
    if (!args_.is_object())
        throw ArgumentError("invalid args for command " + command_ + ": expected an object");
    const auto it = args_.find(key);
    if (it == args_.end())
        throw ArgumentError("invalid args for command " + command_ + ": missing argument " + key);
    return *it;
}

void ArgReader::fail(const char* key, const char* expected) const {
    throw ArgumentError("invalid args for command " + command_ + ": argument " + key + " must be " +
                        expected);
}

std::string ArgReader::text(const char* key) const {
    const auto& v = require(key);
    if (!v.is_string()) fail(key, "text");
    return v.get<std::string>();
}

std::uint64_t ArgReader::unsigned_int(const char* key) const {
    const auto& v = require(key);
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(v.get<std::int64_t>());
    fail(key, "a non-negative integer");
}

bool ArgReader::boolean(const char* key) const {
    const auto& v = require(key);
    if (!v.is_boolean()) fail(key, "a boolean");
    return v.get<bool>();
}

const nlohmann::json& ArgReader::object(const char* key) const {
    const auto& v = require(key);
    if (!v.is_object()) fail(key, "an object");
    return v;
}

const nlohmann::json& ArgReader::any(const char* key) const { return require(key); }

bool ArgReader::has(const char* key) const { return args_.is_object() && args_.contains(key); }

void CommandTable::add(const std::string& name, Runs runs, CommandBinder binder) {
    commands_[name] = Entry{runs, std::move(binder), {}};
}

void CommandTable::add_staged(const std::string& name, Runs first, StagedBinder binder) {
    if (first == Runs::task) throw std::logic_error("staged commands start on main or serial");
    commands_[name] = Entry{first, {}, std::move(binder)};
}

void CommandTable::then_main(const CommandDone& done, std::function<void()> step) {
    main_thread_.post([done, step = std::move(step)] { guarded(done, step); });
}

void CommandTable::then_serial(const CommandDone& done, std::function<void()> step) {
    tasks_.post_serial([done, step = std::move(step)] { guarded(done, step); });
}

void CommandTable::start_staged(const Entry& entry, StagedJob job,
                                std::function<void(InvokeReply)> reply) {
    auto shared_reply = std::make_shared<std::function<void(InvokeReply)>>(std::move(reply));
    CommandDone done = [this, shared_reply](CmdResult<ordered_json> r) {
        auto outcome = std::make_shared<InvokeReply>(to_reply(std::move(r)));
        main_thread_.post([shared_reply, outcome] { (*shared_reply)(std::move(*outcome)); });
    };
    auto first = [done, job = std::move(job)] { guarded(done, [&] { job(done); }); };
    if (entry.runs == Runs::main)
        first();
    else
        tasks_.post_serial(std::move(first));
}

void CommandTable::invoke(const std::string& name, const nlohmann::json& args,
                          std::function<void(InvokeReply)> reply) {
    const auto it = commands_.find(name);
    if (it == commands_.end()) {
        reply({InvokeReply::Kind::invalid, "command " + name + " not found"});
        return;
    }
    CommandJob job;
    StagedJob staged;
    try {
        if (it->second.staged)
            staged = it->second.staged(ArgReader(name, args));
        else
            job = it->second.binder(ArgReader(name, args));
    } catch (const ArgumentError& e) {
        reply({InvokeReply::Kind::invalid, e.what()});
        return;
    }
    if (staged) {
        start_staged(it->second, std::move(staged), std::move(reply));
        return;
    }
    if (it->second.runs == Runs::main) {
        reply(run_job(job));
        return;
    }
    auto shared_reply = std::make_shared<std::function<void(InvokeReply)>>(std::move(reply));
    auto work = [this, job = std::move(job), shared_reply] {
        auto outcome = std::make_shared<InvokeReply>(run_job(job));
        main_thread_.post([shared_reply, outcome] { (*shared_reply)(std::move(*outcome)); });
    };
    if (it->second.runs == Runs::serial)
        tasks_.post_serial(std::move(work));
    else
        tasks_.post(std::move(work));
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& [name, _] : commands_) out.push_back(name);
    return out;
}

}  // namespace zilt
