// What the file services are on every host, built on the host's own calls.
#include "host/file.h"

namespace host {

long Tell(int handle) { return Lseek(handle, 0, 1); }

int Eof(int handle) {
  const long length = Filelength(handle);
  if (length == -1) return -1;
  const long position = Tell(handle);
  if (position == -1) return -1;
  return position >= length ? 1 : 0;
}

}  // namespace host
