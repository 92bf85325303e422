// Stands for a GoogleTest program under Wine: with "verdict" it prints gtest's last line, without it it
// ends with status 0 before any, as a program that crashed in a thread or while exiting can.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "verdict") == 0) {
        std::puts("[  PASSED  ] 1 test.");
    }
    return 0;
}
