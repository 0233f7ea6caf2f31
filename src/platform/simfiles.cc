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

uint64_t SimFiles::Unpredictable() {
  // splitmix64 of a count: every number different, the same ones every run.
  uint64_t z = (++drawn_) * 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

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
