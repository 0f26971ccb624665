// A pool thread's stack keeps its guard page, or the thread is refused: with
// the process's mappings used up but one, the stack can be mapped and its
// guard page cannot be split from it.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "parallel/thread.h"
#include "support/child_process.h"

namespace tarnfit::parallel {
namespace {

// What the child found (its exit status).
enum Outcome { refused_for_memory = 0, made = 1, other_refusal = 2, no_limit_met = 3 };

// In a child of its own: the mappings used up (pages of alternate access, so
// that none merge) and one given back, then a thread made.
[[noreturn]] void make_thread_with_one_mapping_left() {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<void*> pages;
  pages.reserve(std::size_t{1} << 21);
  for (;;) {
    if (pages.size() == pages.capacity()) ::_exit(no_limit_met);
    void* p = ::mmap(nullptr, page, pages.size() % 2 ? PROT_READ : PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) break;
    pages.push_back(p);
  }
  if (pages.empty()) ::_exit(no_limit_met);
  ::munmap(pages.back(), page);
  try {
    const StackThread thread([] {});
  } catch (const std::system_error& error) {
    ::_exit(error.code() == std::errc::not_enough_memory ? refused_for_memory : other_refusal);
  }
  ::_exit(made);
}

TEST(StackThread, IsRefusedWhereItsGuardPageCannotBeMade) {
  if (testing::under_address_sanitizer())
    GTEST_SKIP() << "AddressSanitizer maps memory of its own as the mappings run out";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) make_thread_with_one_mapping_left();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == no_limit_met) GTEST_SKIP() << "no limit of mappings met within two million";
  EXPECT_EQ(WEXITSTATUS(status), refused_for_memory)
      << (WEXITSTATUS(status) == made ? "the thread was made without its guard page" : "refused for another reason");
}

}  // namespace
}  // namespace tarnfit::parallel
