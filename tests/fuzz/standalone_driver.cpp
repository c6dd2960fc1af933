// Runs a fuzz target without libFuzzer (for compilers that lack it): each
// file named on the command line, then a bounded number of random inputs
// shaped from those files and from bytes that matter to mail codecs, then
// inputs of up to 64 KiB made by repeating a piece of a file many times
// (many parts, many fields, deep nesting). An input that takes more than
// QEL_FUZZ_INPUT_SECONDS (10) of processor time ends the run, as
// libFuzzer's -timeout does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr size_t kMaxLength = 65536;

void Run(const std::string& input)
{
    static const char* limitText = std::getenv("QEL_FUZZ_INPUT_SECONDS");
    static const double limit = limitText ? std::atof(limitText) : 10.0;
    // Processor time, so that a busy machine does not count.
    const std::clock_t start = std::clock();
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    const double took = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    if (took > limit) {
        std::fprintf(stderr, "an input of %zu bytes took %.1f s (limit %.1f s)\n", input.size(), took, limit);
        std::abort();
    }
}

// A prefix of `seed`, a piece of it repeated to fill up to 64 KiB, and the
// rest: the shapes whose cost grows with a count the sender picks.
std::string Repeated(const std::string& seed, std::mt19937& random)
{
    if (seed.empty())
        return std::string(kMaxLength, static_cast<char>(random()));
    const size_t at = random() % seed.size();
    const size_t piece = 1 + random() % std::min<size_t>(seed.size() - at, 256);
    const size_t rest = seed.size() - at - piece;
    std::string input = seed.substr(0, at);
    while (input.size() + piece + rest < kMaxLength)
        input.append(seed, at, piece);
    input.append(seed, at + piece, std::string::npos);
    input.resize(std::min(input.size(), kMaxLength));
    return input;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> seeds;
    for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        Run(seeds.back());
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
        Run(input);
    }
    const char* largeText = std::getenv("QEL_FUZZ_LARGE_RUNS");
    const long large = largeText ? std::atol(largeText) : 64;
    for (long run = 0; run < large; ++run)
        Run(Repeated(seeds.empty() ? std::string() : seeds[random() % seeds.size()], random));
    std::printf("%ld inputs\n", runs + large + argc - 1);
    return 0;
}
