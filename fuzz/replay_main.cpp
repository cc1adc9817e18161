// Replays saved inputs through a fuzz target's entry point, so that the
// sanitizer build of the tests checks every input the fuzzers kept without
// the fuzzing engine: each argument is a file or a folder of files, fed one
// at a time in name order. Exits non-zero when nothing was fed, so that a
// target whose inputs went missing does not pass by replaying none.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> InputsOf(const fs::path& argument) {
    std::vector<fs::path> files;
    std::error_code error;
    if (fs::is_directory(argument, error)) {
        for (const auto& entry : fs::directory_iterator(argument)) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
        std::sort(files.begin(), files.end());
    } else if (fs::is_regular_file(argument, error)) {
        files.push_back(argument);
    }
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t fed = 0;
    for (int i = 1; i < argc; ++i) {
        for (const fs::path& file : InputsOf(argv[i])) {
            std::ifstream in(file, std::ios::binary);
            const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                                  std::istreambuf_iterator<char>()};
            if (!in.good() && !in.eof()) {
                std::cerr << "cannot read " << file << '\n';
                return 1;
            }
            // A copy of exactly the input's size, so that ASan sees a read
            // past its end as the fuzzer's build would.
            const auto copy = std::make_unique<std::uint8_t[]>(bytes.size());
            std::copy(bytes.begin(), bytes.end(), copy.get());
            std::cout << file.filename().string() << std::endl;
            LLVMFuzzerTestOneInput(copy.get(), bytes.size());
            ++fed;
        }
    }
    std::cout << fed << " inputs replayed\n";
    return fed == 0 ? 1 : 0;
}
