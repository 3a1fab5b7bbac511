// The main of a fuzz target in a normal build: runs every file named on the
// command line, or found in a directory named there, once through the
// target, in name order. A missing directory of reproducers is skipped; a
// missing corpus is an error, so that a moved corpus cannot pass unnoticed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

namespace {

bool runFile(const std::filesystem::path& Path)
{
    std::ifstream In(Path, std::ios::binary);
    if (!In) {
        std::fprintf(stderr, "cannot read %s\n", Path.c_str());
        return false;
    }
    const std::vector<char> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    // A copy of exactly the input's size, so that reads past its end are seen.
    std::vector<uint8_t> Input(Bytes.begin(), Bytes.end());
    LLVMFuzzerTestOneInput(Input.empty() ? nullptr : Input.data(), Input.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    size_t Runs = 0;
    bool Ok = true;
    for (int i = 1; i < argc; ++i) {
        std::string Arg = argv[i];
        bool Optional = false;
        if (Arg.rfind("--optional=", 0) == 0) {
            Optional = true;
            Arg = Arg.substr(11);
        }
        const fs::path Path(Arg);
        std::error_code Error;
        if (fs::is_directory(Path, Error)) {
            std::vector<fs::path> Files;
            for (const fs::directory_entry& Entry : fs::directory_iterator(Path))
                if (Entry.is_regular_file())
                    Files.push_back(Entry.path());
            std::sort(Files.begin(), Files.end());
            for (const fs::path& File : Files) {
                Ok = runFile(File) && Ok;
                ++Runs;
            }
        } else if (fs::is_regular_file(Path, Error)) {
            Ok = runFile(Path) && Ok;
            ++Runs;
        } else if (!Optional) {
            std::fprintf(stderr, "no such input: %s\n", Arg.c_str());
            Ok = false;
        }
    }
    std::printf("%zu inputs replayed\n", Runs);
    return Ok && Runs > 0 ? 0 : 1;
}
