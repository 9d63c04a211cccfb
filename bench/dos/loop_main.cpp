// The bare loop the DOS benchmark holds MORVEN.EXE against: the same file
// opened as the pass opens it (read and write, deny all), each 694-byte
// record read and written back over itself, through DOS's own calls and
// nothing else.
//   LOOP FILE
#include <dos.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fputs("usage: LOOP FILE\n", stderr);
    return 1;
  }
  int handle = -1;
  if (_dos_open(argv[1], 0x12, &handle) != 0) return 1;
  static char record[694];
  unsigned long records = 0;
  for (;;) {
    unsigned got = 0;
    if (_dos_read(handle, record, sizeof record, &got) != 0) return 1;
    if (got != sizeof record) break;
    if (lseek(handle, -static_cast<long>(sizeof record), SEEK_CUR) < 0)
      return 1;
    unsigned put = 0;
    if (_dos_write(handle, record, sizeof record, &put) != 0 ||
        put != sizeof record) {
      return 1;
    }
    ++records;
  }
  _dos_close(handle);
  std::printf("%lu records\n", records);
  return 0;
}
