#pragma once
#include <gio/gio.h>

#include <chrono>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/glib/bus_worker.hpp"
#include "platform/glib/owned.hpp"

namespace zilt::portal {

// What arrived on a request's Response signal: 0 done, 1 cancelled, 2 failed.
struct Answer {
    guint32 code = 2;
    glib::Variant results;
};

// Calls `method` of the shortcuts interface with a request token, then turns
// the worker's context (the caller runs on it) until the request's Response
// comes, at most `limit` for the call and as long again for the answer. A
// request the portal left unanswered is closed. The error names the method.
TextResult<Answer> request(glib::BusWorker& worker, GDBusConnection* bus, const char* method,
                           GVariant* args_without_options, const std::string& token,
                           GVariantBuilder* options, std::chrono::milliseconds limit);

// A text or object-path value from a result dictionary.
std::optional<std::string> path_or_text(GVariant* dict, const char* key);

// The trigger the desktop bound to our shortcut, from BindShortcuts' results;
// nothing when our shortcut is not among them.
std::optional<std::string> bound_trigger(GVariant* results);

}  // namespace zilt::portal
