// The peers a crypto benchmark is measured against in the same run: librnp
// called directly (the rnp_op_* calls on the same bytes and keys), the `rnp`
// and `gpg` commands and `openssl cms` on the same input as files, and the
// peak memory of a case. A command is timed as a whole process (start,
// key loading, work) and its peak is the process's whole resident set; an
// in-process case's peak is what it adds to the benchmark's resident set,
// measured in a forked child, so the fixtures the benchmark already holds
// are not counted.
#pragma once

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace qelpeers {

inline std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline void WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary) << data;
}

// A folder of the run, removed at exit.
inline const std::string& Scratch()
{
    static const std::string path = [] {
        std::error_code error;
        std::string pattern = std::filesystem::temp_directory_path(error).string() + "/qelbench.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            return std::string();
        static struct Remover {
            std::string path;
            ~Remover()
            {
                std::error_code ignored;
                std::filesystem::remove_all(path, ignored);
            }
        } remover{pattern};
        return pattern;
    }();
    return path;
}

struct Process {
    int status = -1;
    double seconds = 0;
    double peakMiB = 0;
};

// Runs a program found on PATH with stdin from a file and stdout to a file
// (stderr dropped) and waits for it. GNU time runs it and reports its peak:
// a child spawned straight from here would count this process's memory.
inline Process Run(const std::vector<std::string>& command, const std::string& in, const std::string& out)
{
    Process result;
    const std::string peakFile = Scratch() + "/peak";
    std::vector<std::string> argv{"time", "-f", "%M", "-o", peakFile};
    argv.insert(argv.end(), command.begin(), command.end());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return result;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return result;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.peakMiB = std::strtod(ReadFile(peakFile).c_str(), nullptr) / 1024.0;
    return result;
}

// A command case: each iteration one whole run, timed by hand; skipped with
// its reason when the program is missing or fails.
inline void RunCommandCase(benchmark::State& state, const std::vector<std::string>& argv, const std::string& in,
                           const std::string& out, size_t bytes)
{
    double peak = 0;
    for (auto _ : state) {
        const Process p = Run(argv, in, out);
        if (p.status != 0) {
            state.SkipWithError((argv[0] + " is missing or failed").c_str());
            return;
        }
        state.SetIterationTime(p.seconds);
        peak = std::max(peak, p.peakMiB);
    }
    state.counters["peak_MiB"] = peak;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM").
inline double StatusMiB(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
    }
    return 0;
}

// What one run of work adds to the resident set at its peak, in MiB. The
// work runs once in a forked child that first returns the memory malloc
// keeps free (memory already resident would hide what the work needs) and
// resets its peak.
inline double AddedPeakMiB(const std::function<void()>& work)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return 0;
    const pid_t pid = fork();
    if (pid == 0) {
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        const double base = StatusMiB("VmRSS");
        work();
        const double added = StatusMiB("VmHWM") - base;
        const ssize_t ignored = write(pipeEnds[1], &added, sizeof added);
        (void)ignored;
        _exit(0);
    }
    close(pipeEnds[1]);
    double added = 0;
    if (pid > 0 && read(pipeEnds[0], &added, sizeof added) != static_cast<ssize_t>(sizeof added))
        added = 0;
    close(pipeEnds[0]);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    return std::max(0.0, added);
}

// librnp with the keys of an armored key file, as an application using it
// directly would load them.
inline rnp_ffi_t LibrnpWithKeys(const std::string& keyFile)
{
    rnp_ffi_t ffi = nullptr;
    rnp_input_t keys = nullptr;
    if (rnp_ffi_create(&ffi, "GPG", "GPG") != RNP_SUCCESS)
        return nullptr;
    if (rnp_input_from_path(&keys, keyFile.c_str()) == RNP_SUCCESS) {
        rnp_load_keys(ffi, "GPG", keys, RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_SECRET_KEYS);
        rnp_input_destroy(keys);
    }
    return ffi;
}

// librnp decrypting (and verifying) bytes in memory into memory.
inline bool LibrnpDecrypt(rnp_ffi_t ffi, const std::string& bytes)
{
    rnp_input_t input = nullptr;
    rnp_output_t output = nullptr;
    rnp_op_verify_t op = nullptr;
    bool ok = rnp_input_from_memory(&input, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false) ==
                  RNP_SUCCESS &&
              rnp_output_to_memory(&output, 0) == RNP_SUCCESS &&
              rnp_op_verify_create(&op, ffi, input, output) == RNP_SUCCESS;
    if (ok) {
        rnp_op_verify_set_flags(op, RNP_VERIFY_IGNORE_SIGS_ON_DECRYPT);
        ok = rnp_op_verify_execute(op) == RNP_SUCCESS;
    }
    rnp_op_verify_destroy(op);
    rnp_output_destroy(output);
    rnp_input_destroy(input);
    return ok;
}

// librnp encrypting to the key with `keyID` (and signing with it when
// asked), armored, without compression.
inline bool LibrnpEncrypt(rnp_ffi_t ffi, const char* keyID, const std::string& bytes, bool sign)
{
    rnp_input_t input = nullptr;
    rnp_output_t output = nullptr;
    rnp_op_encrypt_t op = nullptr;
    rnp_key_handle_t key = nullptr;
    bool ok = rnp_input_from_memory(&input, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false) ==
                  RNP_SUCCESS &&
              rnp_output_to_memory(&output, 0) == RNP_SUCCESS &&
              rnp_op_encrypt_create(&op, ffi, input, output) == RNP_SUCCESS &&
              rnp_locate_key(ffi, "keyid", keyID, &key) == RNP_SUCCESS && key != nullptr &&
              rnp_op_encrypt_add_recipient(op, key) == RNP_SUCCESS &&
              (!sign || (rnp_op_encrypt_add_signature(op, key, nullptr) == RNP_SUCCESS &&
                         rnp_op_encrypt_set_hash(op, "SHA256") == RNP_SUCCESS)) &&
              rnp_op_encrypt_set_cipher(op, "AES256") == RNP_SUCCESS &&
              rnp_op_encrypt_set_aead(op, "None") == RNP_SUCCESS &&
              rnp_op_encrypt_set_compression(op, "Uncompressed", 0) == RNP_SUCCESS &&
              rnp_op_encrypt_set_armor(op, true) == RNP_SUCCESS && rnp_op_encrypt_execute(op) == RNP_SUCCESS;
    rnp_key_handle_destroy(key);
    rnp_op_encrypt_destroy(op);
    rnp_output_destroy(output);
    rnp_input_destroy(input);
    return ok;
}

// A GnuPG home and an rnp home in the scratch folder holding the secret
// keys of an armored key file (no passphrase).
inline const std::string& PeerHome(const std::string& keyFile)
{
    static const std::string home = [&] {
        const std::string path = Scratch() + "/home";
        std::filesystem::create_directories(path + "/gnupg");
        std::filesystem::permissions(path + "/gnupg", std::filesystem::perms::owner_all);
        std::filesystem::create_directories(path + "/rnp");
        Run({"gpg", "--homedir", path + "/gnupg", "--batch", "--quiet", "--import", keyFile}, "", "");
        Run({"rnpkeys", "--homedir", path + "/rnp", "--import", keyFile}, "", "");
        // The agent gpg started ends with the run.
        static struct AgentStopper {
            std::string home;
            ~AgentStopper() { Run({"gpgconf", "--homedir", home, "--kill", "all"}, "", ""); }
        } stopper{path + "/gnupg"};
        return path;
    }();
    return home;
}

inline std::vector<std::string> GpgCommand(const std::string& keyFile, std::vector<std::string> arguments)
{
    std::vector<std::string> argv{"gpg", "--homedir", PeerHome(keyFile) + "/gnupg", "--batch", "--quiet",
                                  "--yes", "--trust-model", "always"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

inline std::vector<std::string> RnpCommand(const std::string& keyFile, std::vector<std::string> arguments)
{
    std::vector<std::string> argv{"rnp", "--homedir", PeerHome(keyFile) + "/rnp"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

}  // namespace qelpeers
