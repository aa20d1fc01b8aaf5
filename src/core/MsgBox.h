#pragma once
// UI-neutral message box seam. The core code (cipher service, engine, wave
// reader) shows its modal boxes through this; the desktop program installs a
// QMessageBox handler, the CLI prints a line on stderr, tests capture calls.
#include <functional>
#include <string>

namespace tovi {

enum class MsgIcon { None, Stop, Warning, Information, Question };

// title and text are UTF-8; line breaks inside text are "\r\n" as on the original platform.
using MessageBoxHandler = std::function<void(const std::string& title, const std::string& text, MsgIcon icon)>;

// Installs a handler and returns the previous one. With no handler, boxes go to stderr.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);
void ShowMessageBox(const std::string& title, const std::string& text, MsgIcon icon);

}  // namespace tovi
