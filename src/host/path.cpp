// The portable part of path.h: what a message names for a DOS path.
#include "host/path.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace host {

std::string ShownHostPath(const char* dos_path) {
  std::string host = ToHostPath(dos_path);
  if (host.empty()) return host;
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(host, error);
  if (error) return host;
  std::filesystem::path shown;
  for (const std::filesystem::path& part : absolute) {
    if (part != ".") shown /= part;
  }
  return shown.string();
}

}  // namespace host
