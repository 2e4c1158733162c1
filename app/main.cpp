// ZentriRemoteLite: the companion's process entry. Everything lives in
// app/entry so it can be tested; this only hands over the arguments.
#include "app/entry.h"

int main(int argc, char** argv) { return app::runEntry(argc, argv, app::defaultEntryHooks()); }
