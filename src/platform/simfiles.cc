#include "platform/simfiles.h"

#include <cstddef>

namespace vorn {

namespace {

// The value set for the longest directory prefix of path, if any.
template <typename T>
const T* Override(const std::map<std::string, T>& table, const std::string& path) {
  const T* best = nullptr;
  size_t best_len = 0;
  for (const auto& [dir, value] : table) {
    bool under = path.compare(0, dir.size(), dir) == 0 &&
                 (path.size() == dir.size() || path[dir.size()] == '/' || dir.back() == '/');
    if (under && dir.size() >= best_len) {
      best = &value;
      best_len = dir.size();
    }
  }
  return best;
}

}  // namespace

int64_t SimFiles::FreeBytes(const std::string& path) {
  if (const int64_t* v = Override(free_bytes_, path)) return *v;
  return PosixFiles::FreeBytes(path);
}

bool SimFiles::OnMemoryFileSystem(const std::string& path) {
  if (const bool* v = Override(memory_fs_, path)) return *v;
  return PosixFiles::OnMemoryFileSystem(path);
}

bool SimFiles::AllowsExecution(const std::string& path) {
  if (const bool* v = Override(exec_allowed_, path)) return *v;
  return PosixFiles::AllowsExecution(path);
}

}  // namespace vorn
