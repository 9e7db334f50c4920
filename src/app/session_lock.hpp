#pragma once

namespace zilt {

class Core;

// The session locked or the machine is about to sleep: what the tray's Lock
// does (the running request is cancelled, the popup hides), and a secret this
// program put on the clipboard is taken off at once instead of after its
// delay. Main thread.
void lock_with_session(Core& core);

}  // namespace zilt
