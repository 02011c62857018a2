// The system's credential store from a test script: "write TARGET LABEL" (the secret on stdin),
// "read TARGET" (the secret on stdout; status 3 when there is none) and "erase TARGET".
#include <iostream>
#include <iterator>
#include <string>

#include "zorvex/platform/credential_store.hpp"

int main(int argc, char** argv) {
    using namespace zorvex::platform;
    const std::string command = argc > 2 ? argv[1] : "";
    auto store = open_credential_store();
    if (!store) {
        std::cerr << "no credential store answers here\n";
        return 2;
    }
    if (command == "write" && argc == 4) {
        const std::string secret((std::istreambuf_iterator<char>(std::cin)), {});
        const auto written = store->write(argv[2], argv[3], secret);
        if (!written) std::cerr << written.error() << "\n";
        return written ? 0 : 1;
    }
    if (command == "read" && argc == 3) {
        const auto read = store->read(argv[2]);
        if (!read) std::cerr << read.error() << "\n";
        if (!read) return 1;
        if (!read.value()) return 3;
        std::cout << *read.value();
        return 0;
    }
    if (command == "erase" && argc == 3) {
        const auto erased = store->erase(argv[2]);
        if (!erased) std::cerr << erased.error() << "\n";
        return erased ? 0 : 1;
    }
    std::cerr << "usage: credential_store_tool write TARGET LABEL | read TARGET | erase TARGET\n";
    return 64;
}
