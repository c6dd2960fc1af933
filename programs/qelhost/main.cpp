// qelhost, the reference host of the proxy library.
#include "qelhost/host_main.h"

int main(int argc, char** argv)
{
    return qelhost::HostMain(argc, argv);
}
