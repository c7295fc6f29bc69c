// The bodies of the five print commands, over the printing part: the two
// station commands run inline on the store; listing printers, the test page
// and the ticket batch go through the print runner on the workers.
#pragma once

#include "printing/print_runner.h"
#include "shell/desktop/desktop_extensions.h"

namespace kv {

// With the runner beside the program (kivrotan-print), unless another is given.
PrintCommands built_in_print_commands(
    printing::PrintRunner runner = printing::program_print_runner({printing::default_print_runner_path()}));

}  // namespace kv
