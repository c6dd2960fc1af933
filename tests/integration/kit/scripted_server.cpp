#include "integration/kit/scripted_server.h"

#include "integration/kit/loopback.h"
#include "integration/kit/test_files.h"

namespace qelkit {

namespace {

// A connection that breaks off ends only its own thread.
const char kAcceptLoop[] = R"PY(
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(('127.0.0.1', PORT))
listener.listen(8)
print('listening', flush=True)
while True:
    conn, _ = listener.accept()
    def run(conn=conn):
        try:
            serve(conn)
        except (EOFError, OSError):
            pass
        finally:
            conn.close()
    threading.Thread(target=run, daemon=True).start()
)PY";

} // namespace

ScriptedServer::ScriptedServer(const qeltest::TempDir& dir, std::string_view serve)
    : port_(FreePort()), record_(dir.File("scripted.record"))
{
    WriteFile(dir.File("scripted.py"), std::string(serve) + kAcceptLoop, 0644);
    process_ = std::make_unique<PeerProcess>(
        std::vector<std::string>{qeltest::kPython, dir.File("scripted.py"), std::to_string(port_),
                                 record_},
        dir.File("scripted.out"));
}

std::string ScriptedServer::lines() const
{
    return ReadFile(record_);
}

} // namespace qelkit
