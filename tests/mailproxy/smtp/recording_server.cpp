// The recording SMTP server of the login tests; see recording_server.h.
#include "mailproxy/smtp/recording_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace smtptest {

namespace {

// argv: the record file, the password. Prints its port, then serves every
// connection on a thread of its own until it is ended.
const char kScript[] = R"PY(
import base64, hmac, socket, struct, sys, threading

CHALLENGE = b'<1896.697170952@recorder.example>'
PASSWORD = sys.argv[2].encode() if len(sys.argv) > 2 else b''

def ntlm_challenge():
    target = 'RECORDER'.encode('utf-16-le')
    flags = 0x00000001 | 0x00000004 | 0x00000200  # Unicode, request target, NTLM
    head = b'NTLMSSP\x00' + struct.pack('<I', 2)
    head += struct.pack('<HHI', len(target), len(target), 48)
    head += struct.pack('<I', flags) + bytes(range(1, 9)) + bytes(8)
    head += struct.pack('<HHI', 0, 0, 48 + len(target))
    return head + target

def b64(data):
    return base64.b64encode(data).decode()

lock = threading.Lock()

def record(path, fields):
    with lock, open(path, 'a') as out:
        out.write('\t'.join(fields) + '\n')

def serve(conn, path):
    conn.settimeout(20)
    reader = conn.makefile('rb')
    def send(line):
        conn.sendall(line.encode() + b'\r\n')
    def read():
        line = reader.readline()
        if not line:
            raise EOFError
        return line.rstrip(b'\r\n').decode('latin-1')
    send('220 recorder.example ESMTP')
    while True:
        line = read()
        words = line.split(' ')
        verb = words[0].upper()
        if verb in ('EHLO', 'HELO'):
            send('250-recorder.example')
            send('250-AUTH PLAIN LOGIN CRAM-MD5 NTLM')
            send('250 8BITMIME')
        elif verb == 'AUTH' and len(words) >= 2:
            mechanism = words[1].upper()
            responses = ['' if w == '=' else w for w in words[2:3]]
            extra = ''
            if mechanism == 'PLAIN':
                if not responses:
                    send('334 ')
                    responses.append(read())
            elif mechanism == 'LOGIN':
                if not responses:
                    send('334 VXNlcm5hbWU6')
                    responses.append(read())
                send('334 UGFzc3dvcmQ6')
                responses.append(read())
            elif mechanism == 'CRAM-MD5':
                send('334 ' + b64(CHALLENGE))
                responses.append(read())
                extra = hmac.new(PASSWORD, CHALLENGE, 'md5').hexdigest()
            elif mechanism == 'NTLM':
                if not responses:
                    send('334 ')
                    responses.append(read())
                send('334 ' + b64(ntlm_challenge()))
                responses.append(read())
            else:
                send('504 5.5.4 Unrecognized authentication type')
                continue
            record(path, [mechanism, extra] + responses)
            send('235 2.7.0 Authentication successful')
        elif verb == 'DATA':
            send('354 End data with <CR><LF>.<CR><LF>')
            while read() != '.':
                pass
            send('250 2.0.0 Ok: queued')
        elif verb == 'QUIT':
            send('221 2.0.0 Bye')
            return
        elif verb in ('MAIL', 'RCPT', 'RSET', 'NOOP'):
            send('250 2.0.0 Ok')
        else:
            send('502 5.5.2 Error: command not recognized')

def main():
    listener = socket.socket()
    listener.bind(('127.0.0.1', 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        def run(conn=conn):
            try:
                serve(conn, sys.argv[1])
            except (EOFError, OSError):
                pass
            finally:
                conn.close()
        threading.Thread(target=run, daemon=True).start()

main()
)PY";

using Clock = std::chrono::steady_clock;

bool sWrite(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary);
    file << text;
    return static_cast<bool>(file);
}

// Reads the first line of `fd` within `limit`; empty when none came.
std::string sReadLine(int fd, std::chrono::milliseconds limit)
{
    std::string line;
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, 50) <= 0)
            continue;
        char c = 0;
        if (read(fd, &c, 1) != 1)
            break;
        if (c == '\n')
            return line;
        line += c;
    }
    return {};
}

// Reaps `pid` within `limit`; false when it still runs.
bool sReap(pid_t pid, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    do {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < deadline);
    return false;
}

std::vector<std::string> sSplit(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    std::stringstream stream(line);
    for (std::string field; std::getline(stream, field, separator);)
        fields.push_back(field);
    return fields;
}

} // namespace

RecordingServer::RecordingServer(const std::string& password)
{
    const std::string script = fDir.File("recorder.py");
    if (fDir.Path().empty() || !sWrite(script, kScript)) {
        fFailure = "cannot write the server's script";
        return;
    }
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        fFailure = "no pipe";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, fDir.File("stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const std::string records = fDir.File("records");
    const char* argv[] = {qeltest::kPython, script.c_str(), records.c_str(), password.c_str(),
                          nullptr};
    const int spawned = posix_spawn(&fPid, qeltest::kPython, &actions, &attributes,
                                    const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(out[1]);
    if (spawned != 0) {
        fPid = -1;
        close(out[0]);
        fFailure = "cannot start " + std::string(qeltest::kPython);
        return;
    }
    const std::string port = sReadLine(out[0], std::chrono::seconds(10));
    close(out[0]);
    fPort = port.empty() ? 0 : std::atoi(port.c_str());
    if (fPort == 0) {
        std::ifstream errors(fDir.File("stderr"));
        fFailure = "the server reported no port within 10 s; its output:\n" +
                   std::string(std::istreambuf_iterator<char>(errors), {});
    }
}

RecordingServer::~RecordingServer()
{
    if (fPid <= 0)
        return;
    kill(-fPid, SIGTERM);
    if (!sReap(fPid, std::chrono::seconds(5))) {
        kill(-fPid, SIGKILL);
        waitpid(fPid, nullptr, 0);
    }
}

std::vector<AuthExchange> RecordingServer::Exchanges() const
{
    std::vector<AuthExchange> exchanges;
    std::ifstream file(fDir.File("records"));
    for (std::string line; std::getline(file, line);) {
        std::vector<std::string> fields = sSplit(line, '\t');
        if (fields.size() < 2)
            continue;
        exchanges.push_back({fields[0], fields[1], {fields.begin() + 2, fields.end()}});
    }
    return exchanges;
}

} // namespace smtptest
