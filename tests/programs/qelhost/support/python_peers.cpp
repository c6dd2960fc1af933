// The Python ssl peers of the TLS tests.
#include "support/python_peers.h"

#include "integration/kit/test_files.h"

namespace qelhosttest {
namespace {

constexpr const char* kReadLine = R"(
def read_line(tls):
    line = b""
    while not line.endswith(b"\n"):
        chunk = tls.recv(100)
        if not chunk:
            return None
        line += chunk
    return line
)";

constexpr const char* kServer = R"(
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2], sys.argv[3])
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", int(sys.argv[1])))
listener.listen(16)
print("LISTENING", flush=True)
def serve(raw):
    with context.wrap_socket(raw, server_side=True) as tls:
        line = read_line(tls)
        if line is None:
            return
        if sys.argv[4] == "records":
            tls.sendall(b"A" * 100)
            tls.sendall(b"B" * 100)
        else:
            tls.sendall(b"echo " + line)
        tls.recv(1)
while True:
    raw, _ = listener.accept()
    threading.Thread(target=serve, args=(raw,), daemon=True).start()
)";

constexpr const char* kClients = R"(
context = ssl.create_default_context(cafile=sys.argv[2])
def client():
    with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10) as raw:
        with context.wrap_socket(raw, server_hostname="localhost",
                                 suppress_ragged_eofs=False) as tls:
            print("handshake", tls.version(), flush=True)
            line = read_line(tls)
            print("received", line.decode().strip(), flush=True)
            tls.sendall(b"echo " + line)
            if tls.recv(1) == b"":
                print("closed with close_notify", flush=True)
threads = [threading.Thread(target=client) for n in range(int(sys.argv[3]))]
for t in threads: t.start()
for t in threads: t.join()
)";

std::string sWrite(const qeltest::TempDir& dir, const char* name, const char* body)
{
    const std::string path = dir.File(name);
    qelkit::WriteFile(path, std::string("import socket, ssl, sys, threading\n") + kReadLine + body,
                      0600);
    return path;
}

} // namespace

std::string WriteTlsServerScript(const qeltest::TempDir& dir)
{
    return sWrite(dir, "tls_server.py", kServer);
}

std::string WriteTlsClientsScript(const qeltest::TempDir& dir)
{
    return sWrite(dir, "tls_clients.py", kClients);
}

} // namespace qelhosttest
