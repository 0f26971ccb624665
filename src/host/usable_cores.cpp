/*
 * Gathers the CPU limits set on the process and reduces them to one thread count. The control
 * group's quota takes the longest path: /proc/self/cgroup gives the group's path, mountinfo tells
 * where that hierarchy is mounted, and the quota files are read at each level from the group up to
 * the mount point. A source that is missing or cannot be parsed yields nothing and so sets no
 * limit. The remaining values are combined by their minimum, so the order of reading does not
 * matter.
 */
#include "host/usable_cores.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace tarnfit::host {
namespace {

// Empty parts between separators are kept ("a,,b" gives three), but empty text gives no parts and
// a trailing separator adds none.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream stream(text);
  while (std::getline(stream, part, separator)) parts.push_back(part);
  return parts;
}

// A file that cannot be opened gives no lines, which callers take as a limit that is not set.
std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// Reads the number at the start and ignores what follows it; a minus sign is accepted, so "-1"
// gives -1. Text without a leading number, or one out of range, gives nothing.
std::optional<long long> whole_number(const std::string& text) {
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc{} || stop == text.data()) return std::nullopt;
  return value;
}

// mountinfo writes a blank, tab, newline and backslash in a path as \ooo.
std::string unescaped(const std::string& field) {
  std::string path;
  const auto is_octal = [](char c) { return c >= '0' && c <= '7'; };
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) && is_octal(field[i + 2]) &&
        is_octal(field[i + 3])) {
      // For example, \040 is 0 * 64 + 4 * 8 + 0 = 32, a blank. The three digits are then skipped,
      // and the loop's own step passes the backslash.
      path += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      path += field[i];
    }
  }
  return path;
}

struct Mount {
  std::string root;   // the part of the hierarchy mounted
  std::string point;  // where
};

// The mount of the cgroup v2 hierarchy (`controller` empty) or of the v1
// hierarchy that holds `controller`.
std::optional<Mount> cgroup_mount(const std::string& root, const std::string& controller) {
  for (const std::string& line : lines_of(root + "/proc/self/mountinfo")) {
    // Split before unescaping: a blank inside a path is still \040 here and cannot shift the
    // fields.
    const std::vector<std::string> fields = split(line, ' ');
    // A varying number of optional fields precedes the "-", so the file system type and the
    // options are found relative to it. The size check below covers dash[3] as well as fields[4].
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) continue;
    const std::string& type = dash[1];
    if (controller.empty() ? type != "cgroup2" : type != "cgroup") continue;
    if (!controller.empty()) {
      const std::vector<std::string> options = split(dash[3], ',');
      if (std::find(options.begin(), options.end(), controller) == options.end()) continue;
    }
    // Only the mount point gets the `root` prefix, because it is opened as a file path; the
    // mounted part is just compared with the path from /proc/self/cgroup.
    return Mount{unescaped(fields[3]), root + unescaped(fields[4])};
  }
  return std::nullopt;
}

// The folders of the process's cgroup and of each level above it up to the
// mount point, innermost first.
std::vector<std::string> cgroup_levels(const Mount& mount, std::string path) {
  // The added "/" keeps a mounted part "/a" from matching "/ab". With "/a" mounted, the path
  // "/a/b" becomes "/b" below the mount point.
  if (mount.root != "/" && path.starts_with(mount.root + "/")) {
    path.erase(0, mount.root.size());
  } else if (mount.root != "/" && path == mount.root) {
    path = "/";
  } else if (mount.root != "/") {
    path = "/";  // a path outside the mounted part: only the mounted part's limits are seen
  }
  std::vector<std::string> levels;
  // With the mount point /sys/fs/cgroup, the path "/a/b" gives /sys/fs/cgroup/a/b, then
  // /sys/fs/cgroup/a; the mount point itself follows after the loop.
  while (!path.empty() && path != "/") {
    levels.push_back(mount.point + path);
    path.erase(path.find_last_of('/'));
  }
  levels.push_back(mount.point);
  return levels;
}

// Nothing means unlimited here, not zero, so the other value wins.
std::optional<unsigned> least(std::optional<unsigned> a, std::optional<unsigned> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// cpu.max holds "quota period", such as "150000 100000", or "max" in place of the quota. A level
// without the file or with "max" is passed over, but the levels above it still count, since a
// parent's quota binds its children.
std::optional<unsigned> quota_v2(const std::vector<std::string>& levels) {
  std::optional<unsigned> cores;
  for (const std::string& level : levels) {
    const std::vector<std::string> lines = lines_of(level + "/cpu.max");
    if (lines.empty()) continue;
    const std::vector<std::string> fields = split(lines.front(), ' ');
    if (fields.size() != 2 || fields[0] == "max") continue;
    const auto quota = whole_number(fields[0]);
    const auto period = whole_number(fields[1]);
    if (quota && period) cores = least(cores, cores_of_quota(*quota, *period));
  }
  return cores;
}

// Here quota and period are in separate files, and an unlimited level reads -1, which
// cores_of_quota turns into nothing.
std::optional<unsigned> quota_v1(const std::vector<std::string>& levels) {
  std::optional<unsigned> cores;
  for (const std::string& level : levels) {
    const std::vector<std::string> quota = lines_of(level + "/cpu.cfs_quota_us");
    const std::vector<std::string> period = lines_of(level + "/cpu.cfs_period_us");
    if (quota.empty() || period.empty()) continue;
    const auto q = whole_number(quota.front());
    const auto p = whole_number(period.front());
    if (q && p) cores = least(cores, cores_of_quota(*q, *p));
  }
  return cores;
}

// /proc/self/cgroup: "0::/path" for v2, "N:cpu,cpuacct:/path" for v1's CPU controller.
std::optional<unsigned> cgroup_quota(const std::string& root) {
  std::optional<unsigned> cores;
  for (const std::string& line : lines_of(root + "/proc/self/cgroup")) {
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    // Only the first two colons separate fields; later ones belong to the path.
    const std::string path = line.substr(second + 1);
    if (line.substr(0, first) == "0" && controllers.empty()) {
      // Where both versions are mounted, v2 and v1 lines can each give a quota, and the smaller is
      // kept.
      if (const auto mount = cgroup_mount(root, "")) cores = least(cores, quota_v2(cgroup_levels(*mount, path)));
      continue;
    }
    const std::vector<std::string> names = split(controllers, ',');
    if (std::find(names.begin(), names.end(), "cpu") == names.end()) continue;
    if (const auto mount = cgroup_mount(root, "cpu")) cores = least(cores, quota_v1(cgroup_levels(*mount, path)));
  }
  return cores;
}

std::optional<unsigned> affinity_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 means the calling thread. The call fails where the kernel's mask is larger than
  // cpu_set_t, and the affinity then sets no limit.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  const int count = CPU_COUNT(&set);
  if (count < 1) return std::nullopt;
  return static_cast<unsigned>(count);
}

}  // namespace

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<unsigned> count_from_text(const std::string& text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc{} || stop == text.data() || value < 1) return std::nullopt;
  // "4,2" gives 4, while "4x" gives nothing.
  if (stop != end && *stop != ',') return std::nullopt;
  return value;
}

std::optional<unsigned> cores_of_quota(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return std::nullopt;  // -1: no quota
  // 150000 over 100000 is 1 with a remainder, so 2 cores. The clamp keeps a huge quotient within
  // the range of unsigned.
  const long long cores = quota / period + (quota % period != 0 ? 1 : 0);
  return static_cast<unsigned>(std::clamp<long long>(cores, 1, 1 << 20));
}

CoreLimits core_limits(const HostView& view) {
  CoreLimits limits;
  // The affinity mask comes from the running system, so it would not belong to a file tree under
  // another root.
  if (view.root.empty()) limits.affinity = affinity_count();
  limits.cgroup_quota = cgroup_quota(view.root);
  if (view.variable) {
    if (const auto text = view.variable("SLURM_CPUS_PER_TASK")) limits.slurm = count_from_text(*text);
    if (const auto text = view.variable("OMP_NUM_THREADS")) limits.omp = count_from_text(*text);
  }
  return limits;
}

unsigned usable_cores(const CoreLimits& limits) {
  std::optional<unsigned> cores;
  for (const auto& limit : {limits.affinity, limits.cgroup_quota, limits.slurm, limits.omp}) {
    cores = least(cores, limit);
  }
  if (!cores) {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    cores = online > 0 ? static_cast<unsigned>(online) : std::max(std::thread::hardware_concurrency(), 1u);
  }
  return std::max(*cores, 1u);
}

unsigned usable_cores() { return usable_cores(core_limits()); }

}  // namespace tarnfit::host
