#pragma once
#include <atspi/atspi.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/glib/owned.hpp"

namespace zilt::atspi {

// One reference to an accessible object; the object lives in another process
// and every question about it is a call that may fail or time out.
using Ref = glib::Object<AtspiAccessible>;

// Longest name read from an application, in bytes; window titles are far
// shorter, and a page chooses its own.
inline constexpr std::size_t kMaxNameBytes = 1024;

// The object's name as UTF-8, cut to kMaxNameBytes; empty when it has none,
// it is not UTF-8 or the call failed.
std::string name_of(const Ref& object);

// The process id of the application an object belongs to (asked of the bus,
// not of the application); 0 when unknown.
int process_of(const Ref& object);

// Whether a process is stopped or a zombie: it cannot answer, so it is not asked.
bool process_halted(int pid);

// The frame the person is using: ACTIVE and SHOWING, not ICONIFIED, in an
// application other than `skip_pid` (this program, which cannot answer
// itself while it waits). Applications that are halted are skipped.
Ref active_frame(int skip_pid);

// A frame of process `pid`: the one named `title` when there is one, else the
// ACTIVE one, else its only frame.
Ref frame_of_process(int pid, std::string_view title);

// The address the frame's shown document reports (Firefox: DocURL; Chromium
// and WebKit: URI), cut to kMaxAddressBytes; nothing without one.
std::optional<std::string> document_address(const Ref& frame);

}  // namespace zilt::atspi
