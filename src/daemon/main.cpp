// gripperd: no arguments, no environment; everything it needs is built in.
#include "daemon/daemon.h"

int main() { return gripperd::runDaemon(gripperd::DaemonSettings{}); }
