// tovi-cli: the command-line front of Tovi Steganography. It drives the same
// engine and cipher service as the desktop program and adds only what a
// command line needs: options, password input, safe output files, progress.
#include "cli/Command.h"
#include "cli/Terminal.h"
#include "cli/commands/Commands.h"

int main(int argc, char** argv) {
    using namespace tovi::cli;
    // In this order in the general help.
    const Command* const commands[] = {
        &HideCommand(),    &ExtractCommand(), &ListCommand(),   &CapacityCommand(),
        &EncryptCommand(), &DecryptCommand(), &DigestCommand(),  &AnalyzeCommand(),
    };
    terminal::Install();
    return Dispatch(commands, argc, argv);
}
