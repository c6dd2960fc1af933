// Runs a fuzz target without libFuzzer (for compilers that lack it): each
// file named on the command line, then a bounded number of random inputs
// shaped from those files and from bytes that matter to mail codecs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
    std::vector<std::string> seeds;
    for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(seeds.back().data()),
                               seeds.back().size());
    }
    const char* runsText = std::getenv("QEL_FUZZ_RUNS");
    const long runs = runsText ? std::atol(runsText) : 20000;
    static const char kInteresting[] = "=?_\r\n \t\x1b$B(ABCQqb+/09AZaz\x80\xff\x00";
    std::mt19937 random(12345);
    std::string input;
    for (long run = 0; run < runs; ++run) {
        if (!seeds.empty() && random() % 2) {
            input = seeds[random() % seeds.size()];
        } else {
            input.assign(1, static_cast<char>(random()));
        }
        const size_t edits = 1 + random() % 16;
        for (size_t e = 0; e < edits; ++e) {
            const size_t at = input.empty() ? 0 : random() % (input.size() + 1);
            const char c = random() % 2 ? kInteresting[random() % (sizeof kInteresting)]
                                        : static_cast<char>(random());
            if (random() % 3 == 0 && at < input.size())
                input[at] = c;
            else
                input.insert(at, random() % 8 + 1, c);
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    }
    std::printf("%ld inputs\n", runs + argc - 1);
    return 0;
}
