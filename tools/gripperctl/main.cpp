// gripperctl: a command-line client for gripperd's two command ports.
#include <unistd.h>

#include <iostream>

#include "cli.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return gripperd::ctl::runGripperctl(args, std::cin, std::cout, std::cerr, ::isatty(STDIN_FILENO) == 1);
}
