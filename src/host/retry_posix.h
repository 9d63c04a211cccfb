// The one place where a host call that a signal interrupted is made again.
// The signals Morven catches only set a flag (process.h), which the program
// looks at between its steps, so an interrupted call is simply repeated.
//
// Never for close(): Linux lets go of the descriptor even when close()
// reports EINTR, so a second close could hit a handle opened meanwhile.
// Nor for a wait that a signal is meant to end (the screen's last paint).
#pragma once

#include <cerrno>

namespace host {

// Calls `call` until it returns anything but -1 with errno EINTR; returns
// that result, errno as the call left it.
template <typename Call>
auto RetryOnInterrupt(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace host
