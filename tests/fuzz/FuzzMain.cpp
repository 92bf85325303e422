// Replays corpus files through a fuzz target built without libFuzzer: every file of each folder given on
// the command line (or each file given directly), in name order. Exits non-zero when nothing was replayed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbyInput, size_t nSize);

namespace {

bool Replay(const std::string& strPath) {
    // std::ifstream with the path as given: under Wine a Unix absolute path resolves through drive Z:.
    std::ifstream file(strPath, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot open %s\n", strPath.c_str());
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> input(bytes.begin(), bytes.end()); // a block of the input's size, as libFuzzer gives
    LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    size_t nReplayed = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string strArgument = argv[i];
        std::error_code error;
        std::vector<std::string> paths;
        if (std::filesystem::is_directory(std::filesystem::u8path(strArgument), error)) {
            for (const auto& entry :
                 std::filesystem::directory_iterator(std::filesystem::u8path(strArgument), error)) {
                if (entry.is_regular_file(error)) {
                    paths.push_back(strArgument + "/" + entry.path().filename().u8string());
                }
            }
            if (error) {
                std::fprintf(stderr, "cannot list %s\n", strArgument.c_str());
                return 1;
            }
            std::sort(paths.begin(), paths.end());
        } else {
            paths.push_back(strArgument);
        }
        for (const std::string& strPath : paths) {
            if (!Replay(strPath)) {
                return 1;
            }
            ++nReplayed;
        }
    }
    std::printf("replayed %lu inputs\n", static_cast<unsigned long>(nReplayed));
    return nReplayed > 0 ? 0 : 1;
}
