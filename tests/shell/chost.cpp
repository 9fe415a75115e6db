// A host in plain C++ over the C interface, with no Qt application of its
// own (but for deadapp), for the cases that need a fresh process: which
// thread owns the module, a display that is set but dead, an application
// that is gone. Prints one line per call:
//   LABEL RC TEXT
//
//   chost threads   a second thread queries first and goes on querying while
//                   the main thread connects and queries
//   chost display   connect, query, then the screen (with a location too big
//                   to read, so that it returns at once when a display opens)
//   chost deadapp   a Qt host: a CEP lookup with its QCoreApplication, then
//                   one after it destroyed it
#include "zeb00400/zeb00400.h"

#include <QCoreApplication>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::mutex g_print;

void print(const char *label, int rc, char *text)
{
    const std::lock_guard<std::mutex> lock(g_print);
    std::printf("%s %d %s\n", label, rc, text ? text : "");
    std::fflush(stdout);
    zeb_free(text);
}

int query(const char *label)
{
    const char *args[] = {"", "T"};
    zeb_buffer packet{nullptr, 0};
    char *failure = nullptr;
    const int rc = zeb_query("getPais", args, 2, &packet, &failure);
    zeb_free(packet.data);
    print(label, rc, failure);
    return rc;
}

int threads()
{
    std::atomic<bool> firstDone{false};
    std::atomic<bool> mainDone{false};
    std::thread other([&] {
        query("other");
        firstDone = true;
        // On while the main thread connects, and after.
        for (int i = 0; i < 200 && !mainDone; ++i)
            query("other");
        query("other");
    });
    while (!firstDone)
        std::this_thread::yield();
    char *error = nullptr;
    const int rc = zeb_connect(&error);
    print("main-connect", rc, error);
    query("main-query");
    mainDone = true;
    other.join();
    return 0;
}

int display()
{
    char *error = nullptr;
    const int connected = zeb_connect(&error);
    print("connect", connected, error);
    query("query");
    // Read only after its size is checked, which this size never passes.
    const unsigned char location[1] = {0};
    char *result = nullptr;
    zeb_buffer address{nullptr, 0};
    const int rc = zeb_open_screen("1", "1", "Maria", "1", location, size_t(1) << 40, &result, &address, &error);
    zeb_free(result);
    zeb_free(address.data);
    print("screen", rc, error);
    return 0;
}

int cep(const char *label, const char *digits)
{
    char *json = nullptr;
    char *error = nullptr;
    const int rc = zeb_cep_lookup(digits, &json, &error);
    print(label, rc, rc == 0 ? json : error);
    zeb_free(rc == 0 ? error : json);
    return rc;
}

int deadApp()
{
    {
        int argc = 1;
        char arg0[] = "chost";
        char *argv[] = {arg0, nullptr};
        const QCoreApplication app(argc, argv);
        cep("with-app", "01310100"); // the CEP table's: no wait
    }
    // Not in the table: the services would be asked.
    cep("app-gone", "01305000");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "threads") == 0)
        return threads();
    if (argc == 2 && std::strcmp(argv[1], "display") == 0)
        return display();
    if (argc == 2 && std::strcmp(argv[1], "deadapp") == 0)
        return deadApp();
    std::fputs("usage: chost threads|display|deadapp\n", stderr);
    return 1;
}
