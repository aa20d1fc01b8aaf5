/*
 * Passes each message box to one process-wide handler, or prints it to stderr when none is
 * installed.
 */
#include "core/MsgBox.h"

#include <cstdio>
#include <utility>

namespace tovi {
namespace {
MessageBoxHandler& Handler() {
    static MessageBoxHandler h;
    return h;
}
}  // namespace

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    return std::exchange(Handler(), std::move(handler));
}

void ShowMessageBox(const std::string& title, const std::string& text, MsgIcon icon) {
    if (Handler()) {
        Handler()(title, text, icon);
        return;
    }
    std::string flat = text;
    // Replacing a pair with a space cannot form a new pair, so the search ends.
    for (size_t p; (p = flat.find("\r\n")) != std::string::npos;) flat.replace(p, 2, " ");
    std::fprintf(stderr, "%s: %s\n", title.c_str(), flat.c_str());
}

}  // namespace tovi
