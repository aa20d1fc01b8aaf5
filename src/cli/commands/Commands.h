#pragma once
// The commands of tovi-cli, each declared in its own file.
#include "cli/Command.h"

namespace tovi::cli {

const Command& HideCommand();
const Command& ExtractCommand();
const Command& ListCommand();
const Command& CapacityCommand();
const Command& EncryptCommand();
const Command& DecryptCommand();
const Command& DigestCommand();
const Command& AnalyzeCommand();

}  // namespace tovi::cli
