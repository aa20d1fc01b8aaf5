#pragma once
// What tovi-cli does with its terminal: the progress bar and the messages on
// standard error, the password prompt, and the signal handling that cleans up
// after Ctrl-C or a kill.
#include <cstdint>
#include <optional>
#include <string>

namespace tovi::cli::terminal {

// Installs the signal handlers and routes the engine's message boxes and its
// message pump to this terminal. Called once, by main.
void Install();

// The bar is drawn only while enabled; tovi-cli enables it for a command that
// is not quiet when standard error is a terminal.
void EnableProgress(bool on);
void ShowProgress(int32_t prc, const std::string& text);
void ClearProgress();

// One line on standard error, clear of the progress bar.
void Say(const std::string& line);
// A message of the tool itself: "tovi-cli: " and the text.
void Complain(const std::string& what);

// The password line: the first line of `file` when one is named; otherwise
// typed without echo when standard input is a terminal (twice when `confirm`,
// both must match), else one line of standard input. The line comes without
// its end; nullopt after a message, also for a line over 1024 bytes, which is
// never read to its end.
std::optional<std::string> ReadPassword(const std::optional<std::string>& file, bool confirm);

}  // namespace tovi::cli::terminal
